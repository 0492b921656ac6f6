#include "pkg/types/metadata/vqd_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "pkg/fsutil/path.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/json/json.h"
#include "pkg/types/yaml_pieces.h"

// Rewriting one document of a ".vqd" file; the readers are in vqd_file.cpp.

namespace qox::metadata {

namespace {

// Where each document of a stream lies in its text.
struct Region {
  size_t Begin = 0;      // the document's separator ("---" line) starts here
  size_t BodyBegin = 0;  // its content starts here
  size_t End = 0;        // the next document's region starts here
};

// The regions of the documents from their spans in the text.
std::vector<Region> Regions(std::string_view text, const std::vector<yaml::DocumentSpan>& docs) {
  auto lineEnd = [&](size_t from) {
    size_t nl = text.find('\n', from);
    return nl == text.npos ? text.size() : nl + 1;
  };
  std::vector<Region> out(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    Region& r = out[i];
    if (docs[i].Marker != std::string::npos) {
      r.Begin = i == 0 ? 0 : docs[i].Marker;
      size_t after = docs[i].Marker + 3;
      std::string_view rest = text.substr(after, lineEnd(after) - after);
      size_t first = rest.find_first_not_of(" \t\r\n");
      // "---" alone or with a comment: the content starts on the next line.
      r.BodyBegin = first == rest.npos || rest[first] == '#' ? lineEnd(after) : after;
    } else if (i == 0) {
      r.Begin = r.BodyBegin = 0;
    } else {
      // After an explicit "...": that line is the separator.
      size_t at = docs[i - 1].ContentEnd, dots;
      while ((dots = text.find("...", at)) != text.npos && dots != 0 && text[dots - 1] != '\n') at = dots + 3;
      if (dots == text.npos) {
        r.Begin = r.BodyBegin = docs[i - 1].ContentEnd;
      } else {
        r.Begin = dots;
        r.BodyBegin = lineEnd(dots);
      }
    }
    if (i > 0) out[i - 1].End = r.Begin;
  }
  if (!out.empty()) out.back().End = text.size();
  return out;
}

yaml::Node* FindValue(yaml::Node& map, std::string_view key) {
  for (size_t i = 0; i + 1 < map.Content.size(); i += 2) {
    const yaml::Node& k = map.Content[i].Deref();
    if (k.Kind == yaml::NodeKind::Scalar && k.Value == key) return &map.Content[i + 1];
  }
  return nullptr;
}

// Puts value under key: in place of the old value (keeping its comments when
// the new value brings none), else as a new last entry.
void SetValue(yaml::Node& map, std::string_view key, yaml::Node value) {
  if (yaml::Node* old = FindValue(map, key)) {
    if (value.HeadComment().empty()) value.SetHeadComment(old->HeadComment());
    if (value.LineComment().empty()) value.SetLineComment(old->LineComment());
    if (value.FootComment().empty()) value.SetFootComment(old->FootComment());
    *old = std::move(value);
    return;
  }
  map.Content.push_back(yaml::Node::Scalar(std::string(key)));
  map.Content.push_back(std::move(value));
}

void RemoveKey(yaml::Node& map, std::string_view key) {
  for (size_t i = 0; i + 1 < map.Content.size(); i += 2) {
    const yaml::Node& k = map.Content[i].Deref();
    if (k.Kind == yaml::NodeKind::Scalar && k.Value == key) {
      map.Content.erase(map.Content.begin() + static_cast<std::ptrdiff_t>(i),
                        map.Content.begin() + static_cast<std::ptrdiff_t>(i + 2));
      return;
    }
  }
}

// A changed value's node: a placeholder when pieces are given and the value
// can be written piece by piece, else its whole tree.
template <class T>
Result<yaml::Node> NewValue(const T& v, types::YAMLPieces* pieces) {
  if (pieces)
    if (std::optional<yaml::Node> ph = pieces->Placeholder(v)) return std::move(*ph);
  return types::WriteYAML(v);
}

// Puts a definition member written piece by piece into the document read
// back, in its place, taken from `take` when given; else clears it there.
using PutBack = std::function<void(V2SubgraphObjectDefinition& to, KavrelSubgraphObjectDefinition* take)>;

// Replaces, in the document's node tree, the values of the keys whose
// values changed; everything else in the tree stays as read. With pieces,
// large new values are left to be written piece by piece; each definition
// member among them gets its PutBack, in the order of the members.
Err Patch(yaml::Node& root, const KavrelSubgraphObject& now, const KavrelSubgraphObject& read,
          types::YAMLPieces* pieces, std::vector<PutBack>& putBacks) {
  if (root.Kind != yaml::NodeKind::Mapping) {
    auto whole = NewValue(now, pieces);
    if (!whole) return whole.error();
    root = std::move(*whole);
    return nullptr;
  }
  auto set = [&](std::string_view key, const auto& member) -> Err {
    auto n = NewValue(member, pieces);
    if (!n) return n.error();
    SetValue(root, key, std::move(*n));
    return nullptr;
  };
  if (!types::Equal(now.Kind, read.Kind))
    if (Err e = set("kind", now.Kind)) return e;
  if (!types::Equal(now.Version, read.Version))
    if (Err e = set("version", now.Version)) return e;
  if (types::Equal(now.Definition, read.Definition)) return nullptr;

  yaml::Node* def = FindValue(root, "definition");
  if (!def || def->Kind != yaml::NodeKind::Mapping) return set("definition", now.Definition);
  Err err;
  types::detail::ForEachField<KavrelSubgraphObjectDefinition>([&](const auto& field) {
    if (err) return;
    const auto& a = now.Definition.Val.*(field.Member);
    const auto& b = read.Definition.Val.*(field.Member);
    if (types::Equal(a, b)) return;
    if (!a) return RemoveKey(*def, field.Key);
    if (pieces) {
      if (std::optional<yaml::Node> ph = pieces->Placeholder(*a)) {
        SetValue(*def, field.Key, std::move(*ph));
        putBacks.push_back([member = field.Member](V2SubgraphObjectDefinition& to,
                                                   KavrelSubgraphObjectDefinition* take) {
          if (take) to.*member = std::move(take->*member);
          else (to.*member).reset();
        });
        return;
      }
    }
    auto n = types::WriteYAML(*a);
    if (!n) {
      err = n.error();
      return;
    }
    SetValue(*def, field.Key, std::move(*n));
  });
  return err;
}

// The lines of text, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == text.npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == s.npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The comments of text, one per line: whole comment lines, and the comment
// after a "---" or "..." marker.
std::vector<std::string_view> CommentsOf(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : Lines(text)) {
    line = Trim(line);
    if (line.starts_with("---") || line.starts_with("...")) line = Trim(line.substr(3));
    if (line.starts_with('#')) out.push_back(line);
  }
  return out;
}

// How many comment lines the document's text has before its first content.
size_t LeadingComments(std::string_view body) {
  size_t n = 0;
  for (std::string_view line : Lines(body)) {
    line = Trim(line);
    if (line.empty()) continue;
    if (!line.starts_with('#')) break;
    ++n;
  }
  return n;
}

// The reader hands a comment that stands before the document (after the
// previous one's last value, or on the "---" line) to the document's first
// key as a head comment. That text is written as it was, so the copy goes:
// head comment lines beyond the document's own leading comments that are
// found before it.
void DropOutsideComments(yaml::Node& root, std::string_view outside, std::string_view body) {
  if (root.Kind != yaml::NodeKind::Mapping || root.Content.empty()) return;
  yaml::Node& first = root.Content[0];
  std::vector<std::string_view> lines = Lines(first.HeadComment());
  const size_t own = LeadingComments(body);
  if (lines.size() <= own) return;
  const std::vector<std::string_view> before = CommentsOf(outside);
  auto within = [&](size_t n) {  // lines[0, n) stand together somewhere in before
    for (size_t at = 0; at + n <= before.size(); ++at) {
      bool all = true;
      for (size_t k = 0; k < n && all; ++k) all = Trim(lines[k]) == before[at + k];
      if (all) return true;
    }
    return false;
  };
  size_t drop = lines.size() - own;
  while (drop > 0 && !within(drop)) --drop;
  if (drop == 0) return;
  std::string kept;
  for (size_t k = drop; k < lines.size(); ++k) {
    if (!kept.empty()) kept += '\n';
    kept += lines[k];
  }
  first.SetHeadComment(std::move(kept));
}

// A comment below a block scalar that ends the document reaches the node
// tree as the scalar's line comment; the trailer brings it back where it
// was, so the copy goes.
void DropTrailerComment(yaml::Node& root, std::string_view trailer) {
  yaml::Node* last = &root;
  while ((last->Kind == yaml::NodeKind::Mapping || last->Kind == yaml::NodeKind::Sequence) && !last->Content.empty())
    last = &last->Content.back();
  if (last->Kind != yaml::NodeKind::Scalar || last->LineComment().empty()) return;
  if (last->Style != yaml::NodeStyle::Literal && last->Style != yaml::NodeStyle::Folded) return;
  std::vector<std::string_view> comment = Lines(last->LineComment());
  std::vector<std::string_view> trailing = CommentsOf(trailer);
  if (comment.size() == 1 && std::find(trailing.begin(), trailing.end(), Trim(comment[0])) != trailing.end())
    last->SetLineComment("");
}

// The comment and blank lines that end a document's text, after its last
// value (and that value's line): "" when anything else stands there.
std::string TrailerOf(std::string_view text, size_t bodyBegin, size_t valueEnd, size_t end) {
  if (valueEnd <= bodyBegin || valueEnd > end) return {};
  size_t from = valueEnd;
  if (text[from - 1] != '\n') {
    size_t nl = text.find('\n', from);
    from = nl == text.npos || nl >= end ? end : nl + 1;
  }
  std::string_view trailer = text.substr(from, end - from);
  for (std::string_view line : Lines(trailer)) {
    line = Trim(line);
    if (!line.empty() && !line.starts_with('#') && !line.starts_with("...")) return {};
  }
  return std::string(trailer);
}

// What the read-back check need not decode again: the text of definition
// members written piece by piece (their records are at hand, and decode from
// that text by construction), and how to put each into its document.
struct Unread {
  std::vector<std::pair<size_t, size_t>> Spans;           // in the new text
  std::vector<std::pair<size_t, PutBack>> PutBacks;       // document index, member
};

// What reading the file would refuse in the text about to be written: the
// size limit, the nesting limits, a document that no longer decodes. The
// unread members are read for syntax and nesting only, and left out of the
// JSON form (taken from done's documents when given, they go as it is
// checked).
Err CheckReadsBack(const std::string& path, std::string_view text, const Unread& unread, VQDRewrite* done) {
  auto limit = fsutil::MaxDocumentSize();
  if (!limit) return limit.error();
  if (text.size() > *limit) {
    return Errorf("the new content would not read back: %d bytes, more than the document size limit of %d bytes",
                  text.size(), *limit);
  }
  // Builds and lookups take documents through their JSON form. One document
  // is held at a time, its tree gone before its JSON form is built; one
  // that does not decode, then a syntax error, come before one that does
  // not convert. Each form is taken apart as the next one is decoded from
  // it (the tree is the sink's to take, the DOM is ours), so that no two
  // are held at full size.
  // The unread members are read for syntax and nesting, and not decoded;
  // one nested deep enough for the decoder's own limit to matter makes the
  // whole text read again, decoding all.
  Err convertErr;
  size_t index = 0;
  yaml::ParseLimits limits;
  limits.Unkept = unread.Spans;
  auto check = [&](yaml::Node& doc, const yaml::DocumentSpan&) -> Err {
    const size_t i = index++;
    V2SubgraphObject obj;
    if (Err e = types::ReadYAMLReleasing(doc, obj)) return e;
    doc = yaml::Node();
    if (convertErr) return nullptr;
    // The unread members stand empty in obj: they are left out of its JSON
    // form. They came from records and decode from it by construction, and
    // their form nests within the JSON reader's depth limit whenever the
    // rest does (their text nests less than limits.UnkeptDepth, else the
    // whole text is read again, decoding all). Taken from done's documents,
    // they go with obj.
    std::vector<const PutBack*> unreadHere;
    for (const auto& [at, put] : unread.PutBacks)
      if (!limits.Unkept.empty() && at == i && obj.Definition && obj.Definition->Val)
        unreadHere.push_back(&put);
    for (const PutBack* put : unreadHere) (*put)(*obj.Definition->Val, nullptr);
    // What Cast does, each form gone once the next one is made.
    auto jsonText = types::WriteJSON(obj);
    if (!jsonText) {
      convertErr = jsonText.error();
      return nullptr;
    }
    if (done && i < done->Documents.size())
      for (const PutBack* put : unreadHere)
        (*put)(*obj.Definition->Val, &done->Documents[i].Object.Definition.Val);
    obj = V2SubgraphObject();
    auto dom = json::Parse(*jsonText);
    *jsonText = std::string();
    if (!dom) {
      convertErr = dom.error();
      return nullptr;
    }
    V2SubgraphObject back{};
    convertErr = types::ReadJSONDomReleasing(*dom, back);
    return nullptr;
  };
  Err err = yaml::ParseEach(text, check, limits);
  if (err == yaml::ErrUnkeptTooDeep()) {
    convertErr = nullptr;
    index = 0;
    limits.Unkept.clear();
    err = yaml::ParseEach(text, check, limits);
  }
  if (err) return Errorf("the new content would not read back: %w", detail::VQDDecodeError(path, err));
  if (convertErr) return Errorf("the new content would not read back: %w", convertErr);
  return nullptr;
}

}  // namespace

KavrelDocument* VQDRewrite::FindLink(std::string_view linkName) {
  for (KavrelDocument& d : Documents) {
    const auto& name = d.Object.Definition.Val.Name;
    if (d.Object.Kind.Val == "DataConnectorLink" && name && name->Val && *name->Val == linkName) return &d;
  }
  return nullptr;
}

Result<VQDRewrite> ReadVQDForRewrite(const std::string& path) {
  auto text = detail::ReadVQDText(path);
  if (!text) {
    Err cause = text.error().Unwrap();  // the system's error, without the VQD reader's wording
    return Fail(Errorf("Unable to read DataConnectorLink file %q: %w", path, cause ? cause : text.error()));
  }
  // Each document's tree goes once decoded; a changed one is read again when
  // it is written. A syntax error anywhere is reported before a document
  // that does not decode.
  VQDRewrite out;
  out.Path = path;
  std::vector<yaml::DocumentSpan> spans;
  Err decodeErr;
  Err err = yaml::ParseEach(*text, [&](yaml::Node& doc, const yaml::DocumentSpan& span) {
    spans.push_back(span);
    if (decodeErr) return Err();
    KavrelDocument& d = out.Documents.emplace_back();
    decodeErr = types::ReadYAML(doc, d.Read);
    return Err();
  });
  if (err) return Fail(Errorf("Unable to decode file %q: %w", path, err));
  if (decodeErr) return Fail(Errorf("Unable to decode file %q: %w", path, decodeErr));
  std::vector<Region> regions = Regions(*text, spans);
  for (size_t i = 0; i < out.Documents.size(); ++i) {
    KavrelDocument& d = out.Documents[i];
    d.Object = d.Read;
    const Region& r = regions[i];
    d.Separator = text->substr(r.Begin, r.BodyBegin - r.Begin);
    d.Text = text->substr(r.BodyBegin, r.End - r.BodyBegin);
    d.Trailer = TrailerOf(*text, r.BodyBegin, spans[i].ValueEnd, r.End);
  }
  return out;
}

Result<VQDRewrite> GetUpdatedSubgraphObjects(const std::string& path, const DataConnectorLinkV1& updated) {
  auto file = ReadVQDForRewrite(path);
  if (!file) return file;
  if (KavrelDocument* target = file->FindLink(updated.Name.Val)) {
    auto def = types::Cast<KavrelSubgraphObjectDefinition>(updated);
    if (!def) return Fail(Errorf("unable to convert to DataConnectorLink: %w", def.error()));
    target->Object.Definition.Val = std::move(*def);
  }
  return file;
}

namespace {

// RenderVQDRewrite; unread, when given, learns what the read-back check need
// not decode again.
Result<std::string> Render(const VQDRewrite& file, int indent, Unread* unread) {
  std::vector<bool> changed(file.Documents.size());
  bool any = false;
  for (size_t i = 0; i < file.Documents.size(); ++i)
    any |= changed[i] = !types::Equal(file.Documents[i].Object, file.Documents[i].Read);
  std::string out;
  if (!any) {
    for (const KavrelDocument& d : file.Documents) out += d.Separator + d.Text;
    return out;
  }
  // The changed documents' trees, read again from the file's text as read
  // (its documents' texts end to end) one document at a time.
  std::string source;
  for (const KavrelDocument& d : file.Documents) source += d.Separator + d.Text;
  size_t i = 0;
  Err failed;  // what writing a document met, already worded
  Err err = yaml::ParseEach(source, [&](yaml::Node& node, const yaml::DocumentSpan&) -> Err {
    if (i >= file.Documents.size()) return NewError("the text holds more documents than were read");
    const KavrelDocument& d = file.Documents[i];
    out += d.Separator;
    if (!changed[i]) {
      out += d.Text;
      ++i;
      return nullptr;
    }
    // Large new values are written piece by piece, never held as one tree;
    // but a comment after the document may have to leave its last value
    // (DropTrailerComment), which is then made whole.
    types::YAMLPieces pieces;
    const bool piecewise = CommentsOf(d.Trailer).empty();
    std::vector<PutBack> putBacks;
    if (Err e = Patch(node, d.Object, d.Read, piecewise ? &pieces : nullptr, putBacks))
      return failed = Errorf("Error writing vqd config for %s: %w", file.Path, e);
    DropOutsideComments(node, (i > 0 ? file.Documents[i - 1].Trailer : std::string()) + d.Separator, d.Text);
    DropTrailerComment(node, d.Trailer);
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::vector<yaml::Node> docs;  // moved in: a braced list would copy the whole tree
    docs.push_back(std::move(node));
    std::vector<std::pair<size_t, size_t>> spans;
    auto text = yaml::Emit(docs, {.Indent = indent, .Pieces = &pieces.Writer(), .PieceSpans = &spans});
    std::vector<yaml::Node>().swap(docs);  // the tree goes before its text is copied
    if (!text) return failed = Errorf("Error writing vqd config for %s: %w", file.Path, text.error());
    // Each definition member written in pieces wrote one span, in order,
    // unless the whole definition was (it has no put-back of its own).
    if (unread && spans.size() == putBacks.size()) {
      for (size_t k = 0; k < spans.size(); ++k) {
        unread->Spans.emplace_back(out.size() + spans[k].first, out.size() + spans[k].second);
        unread->PutBacks.emplace_back(i, std::move(putBacks[k]));
      }
    }
    if (out.empty()) out = std::move(*text);
    else out += *text;
    out += d.Trailer;
    ++i;
    return nullptr;
  });
  if (failed) return Fail(failed);
  if (!err && i != file.Documents.size()) err = NewError("the text holds fewer documents than were read");
  if (err) return Fail(Errorf("Error writing vqd config for %s: %w", file.Path, err));
  return out;
}

// EncodeYaml; with done set, the members written in pieces are taken from
// the file's documents by the check, and the documents go after it.
Err Encode(const VQDRewrite& file, int indent, VQDRewrite* done) {
  const std::string path = file.Path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Errorf("Error reading file %q: %w", path, PathErr("stat", path, errno));
  Unread unread;
  auto text = Render(file, indent, &unread);
  if (!text) return text.error();
  Err checked = CheckReadsBack(path, *text, unread, done);
  if (done) std::vector<KavrelDocument>().swap(done->Documents);
  if (checked) return Errorf("Error writing vqd config for %s: %w", path, checked);
  if (Err e = fsutil::WriteOrStage(path, *text)) return Errorf("Error opening file %q: %w", path, e);
  return nullptr;
}

}  // namespace

Result<std::string> RenderVQDRewrite(const VQDRewrite& file, int indent) { return Render(file, indent, nullptr); }

Err EncodeYaml(const VQDRewrite& file, int indent) { return Encode(file, indent, nullptr); }

Err EncodeYaml(VQDRewrite&& file, int indent) { return Encode(file, indent, &file); }

}  // namespace qox::metadata
