/*
 * Turns a path into the build document into the file and position of the value it names, and
 * renders paths as text. Subgraph and object indexes are range-checked before the object's file is
 * taken and the remaining steps go to types::Walk.
 */
#include "pkg/types/metadata/build_path.h"

#include "pkg/printf/printf.h"

namespace qox::metadata {

namespace {

// Accepts a nonempty name of ASCII letters, underscores and digits not starting with a digit: _x2
// passes, while 2x, a-b and the empty name get quoted.
bool PlainToken(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

BuildPathPosition ResolveObjectPath(const V2Metadata& md, size_t subgraph, size_t object,
                                    std::span<const types::PathStep> rest) {
  BuildPathPosition out;
  // A missing subgraph list counts as zero subgraphs, so any index then fails the range check
  // instead of being dereferenced.
  size_t subgraphs = md.Subgraphs && md.Subgraphs->Val ? md.Subgraphs->Val->size() : 0;
  if (subgraph >= subgraphs) {
    out.Failure = Sprintf("subgraph index %d out of range (%d subgraphs)", subgraph, subgraphs);
    return out;
  }
  const V2Subgraph& sg = (*md.Subgraphs->Val)[subgraph].Val;
  if (object >= sg.Objects.Val.size()) {
    out.Failure = Sprintf("object index %d out of range (%d objects)", object, sg.Objects.Val.size());
    return out;
  }
  const types::SrcInfo<V2SubgraphObject>& obj = sg.Objects.Val[object];
  if (!obj.FilePath) {
    out.Failure = "filepath not present for Subgraph object";
    return out;
  }
  out.FilePath = obj.FilePath;
  // The walk starts on the object's record: the object's own wrapper has no
  // position, so a path that ends here has none either.
  types::WalkResult r = types::Walk(obj.Val, rest, types::WalkRules::BuildError);
  out.Line = r.Line;
  out.Column = r.Column;
  out.Failure = std::move(r.Failure);
  return out;
}

std::string PathText(std::span<const types::PathStep> steps) {
  std::string out;
  for (const types::PathStep& s : steps) {
    if (s.Index) {
      out += Sprintf("[%d]", *s.Index);
    } else if (PlainToken(s.Key)) {
      // A dot follows an index or a quoted name but never starts the text: the steps [2] and x
      // give [2].x.
      if (!out.empty()) out += '.';
      out += s.Key;
    } else {
      std::string quoted;
      for (char c : s.Key) {
        // Backslash and single quote are escaped so the quoted name ends only at its own closing
        // quote: it's becomes ['it\'s'].
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
      }
      out += "['" + quoted + "']";
    }
  }
  return out;
}

}  // namespace qox::metadata
