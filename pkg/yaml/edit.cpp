#include "pkg/yaml/edit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pkg/printf/printf.h"

namespace qox::yaml {

const Err ErrNotMapping = NewError("the document is not a mapping");
const Err ErrNotList = NewError("the value is not a list");
const Err ErrMerged = NewError("the value comes through a merge key \"<<\", which an entry of its own would hide");
const Err ErrCannotEdit = NewError("the item cannot be added in place");

namespace {

constexpr size_t npos = std::string_view::npos;

Err CannotWrite(const Err& err) { return Errorf("%w: %w", ErrCannotEdit, err); }

size_t CountNodes(const Node& n) {
  size_t count = 1;
  for (const Node& c : n.Content) count += CountNodes(c);
  return count;
}

// Where the items (keys and values) of the node at index at of a
// depth-first walk stand in that walk.
std::vector<size_t> ItemIndexes(const Node& n, size_t at) {
  std::vector<size_t> out;
  size_t next = at + 1;
  for (const Node& c : n.Content) {
    out.push_back(next);
    next += CountNodes(c);
  }
  return out;
}

size_t LineStart(std::string_view t, size_t pos) {
  size_t nl = pos == 0 ? npos : t.rfind('\n', pos - 1);
  return nl == npos ? 0 : nl + 1;
}

// The start of the line after the one where a node ending at end ends (a
// block scalar's text may hold that line break already); npos when that
// line is the text's last and has no line break.
size_t NextLine(std::string_view t, size_t end) {
  if (end > 0 && t[end - 1] == '\n') return end;
  size_t nl = t.find('\n', end);
  return nl == npos ? npos : nl + 1;
}

// Emitted lines ("\n"-ended) with the first line led by first, the others
// (but empty ones) by rest, their breaks written as eol.
std::string Indented(std::string_view text, std::string_view first, std::string_view rest, std::string_view eol) {
  std::string out;
  bool firstLine = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (firstLine) out += first;
    else if (!line.empty()) out += rest;
    out += line;
    out += eol;
    firstLine = false;
    text.remove_prefix(nl == npos ? text.size() : nl + 1);
  }
  return out;
}

// lines (ending in eol) put in at the start of a line; at npos, after the
// text's last line, which gets a break first (and the new last line then
// none, as before).
std::string InsertLines(std::string_view text, size_t at, std::string_view lines, std::string_view eol) {
  if (at != npos) return std::string(text.substr(0, at)) + std::string(lines) + std::string(text.substr(at));
  return std::string(text) + std::string(eol) + std::string(lines.substr(0, lines.size() - eol.size()));
}

std::string Replace(std::string_view text, size_t from, size_t to, std::string_view with) {
  return std::string(text.substr(0, from)) + std::string(with) + std::string(text.substr(to));
}

// The end of the last of the given nodes' spans; npos when none has one.
size_t LastEnd(const std::vector<TextSpan>& spans, std::initializer_list<size_t> indexes) {
  size_t end = npos;
  for (size_t i : indexes) {
    if (spans[i].End != TextSpan::kNone && (end == npos || spans[i].End > end)) end = spans[i].End;
  }
  return end;
}

// The text with item added to the flow collection at span (brackets
// included) whose last entry ends at lastEnd (npos: it has none).
Result<std::string> IntoFlow(std::string_view text, TextSpan span, size_t lastEnd, char open, char close,
                             const std::string& entry) {
  if (span.Begin == TextSpan::kNone || span.End == TextSpan::kNone || span.End == 0 || text[span.Begin] != open ||
      text[span.End - 1] != close) {
    return Fail(ErrCannotEdit);
  }
  if (lastEnd == npos) return Replace(text, span.Begin + 1, span.Begin + 1, entry);
  return Replace(text, lastEnd, lastEnd, ", " + entry);
}

Result<std::string> Edit(std::string_view text, const Node& root, const std::vector<TextSpan>& spans,
                         std::string_view key, const Node& item, std::string_view eol) {
  const std::vector<size_t> entries = ItemIndexes(root, 0);
  std::optional<size_t> at;  // root.Content index of the key's value
  for (size_t i = 0; i + 1 < root.Content.size(); i += 2) {
    const Node& k = root.Content[i].Deref();
    if (k.Kind == NodeKind::Scalar && k.Value == key) at = i + 1;
  }

  if (!at) {
    Node added = Node::Mapping({Node::Scalar(std::string(key)), Node::Sequence({item})});
    if (root.Style == NodeStyle::Flow) {
      auto list = EmitFlow(added.Content[1]);
      if (!list) return Fail(CannotWrite(list.error()));
      auto k = EmitFlow(added.Content[0]);
      if (!k) return Fail(CannotWrite(k.error()));
      size_t last = root.Content.empty() ? npos : LastEnd(spans, {entries[entries.size() - 2], entries.back()});
      return IntoFlow(text, spans[0], last, '{', '}', *k + ": " + *list);
    }
    auto lines = Emit({added});
    if (!lines) return Fail(CannotWrite(lines.error()));
    size_t begin = spans[0].Begin;
    if (begin == TextSpan::kNone || spans[0].End == TextSpan::kNone) return Fail(ErrCannotEdit);
    size_t lineStart = LineStart(text, begin);
    size_t indent = 0;
    while (lineStart + indent < text.size() && text[lineStart + indent] == ' ') ++indent;
    std::string lead(indent, ' ');
    return InsertLines(text, NextLine(text, spans[0].End), Indented(*lines, lead, lead, eol), eol);
  }

  const Node& value = root.Content[*at];
  const size_t valueAt = entries[*at];
  if (value.Deref().Kind != NodeKind::Sequence) return Fail(ErrNotList);

  if (value.Kind == NodeKind::Alias) {
    // The anchored list is used elsewhere too: this key gets a copy.
    Node copy = value.Deref();
    copy.SetAnchor("");
    copy.Content.push_back(item);
    auto flow = EmitFlow(copy);
    if (!flow) return Fail(CannotWrite(flow.error()));
    const TextSpan& span = spans[valueAt];
    if (span.Begin == TextSpan::kNone) return Fail(ErrCannotEdit);
    return Replace(text, span.Begin, span.End, *flow);
  }

  const std::vector<size_t> items = ItemIndexes(value, valueAt);
  if (value.Style == NodeStyle::Flow) {
    auto entry = EmitFlow(item);
    if (!entry) return Fail(CannotWrite(entry.error()));
    size_t last = items.empty() ? npos : LastEnd(spans, {items.back()});
    if (!items.empty() && last == npos) return Fail(ErrCannotEdit);
    return IntoFlow(text, spans[valueAt], last, '[', ']', *entry);
  }

  // A block list: a new "-" line after the last item, at the items' column.
  const size_t dash = spans[valueAt].Begin;
  if (dash == TextSpan::kNone || text[dash] != '-' || spans[valueAt].End == TextSpan::kNone) {
    return Fail(ErrCannotEdit);
  }
  const size_t lineStart = LineStart(text, dash);
  std::string_view lead = text.substr(lineStart, dash - lineStart);
  if (lead.find_first_not_of(' ') != npos) return Fail(ErrCannotEdit);
  // The blanks after the last item's "-", when its node starts on that line.
  size_t gap = 1;
  if (size_t begin = spans[items.back()].Begin; begin != TextSpan::kNone) {
    size_t p = begin;
    while (p > 0 && text[p - 1] == ' ') --p;
    if (p > 0 && text[p - 1] == '-' && begin > p) gap = begin - p;
  }
  auto lines = Emit({item});
  if (!lines) return Fail(CannotWrite(lines.error()));
  std::string first = std::string(lead) + "-" + std::string(gap, ' ');
  std::string rest = std::string(lead) + std::string(gap + 1, ' ');
  return InsertLines(text, NextLine(text, spans[valueAt].End), Indented(*lines, first, rest, eol), eol);
}

bool IsMergeKey(const Node& k) {
  return k.Kind == NodeKind::Scalar && k.Style == NodeStyle::Plain && k.Value == "<<" &&
         (k.Tag().empty() || k.Tag() == "!" || k.Tag() == "!!merge");
}

// The mappings a merge key's value brings, in order, each as it is written
// (an alias of a mapping stays an alias); none when the value is not a
// mapping or a list of mappings (aliases followed).
std::optional<std::vector<const Node*>> MergeSources(const Node& value) {
  const Node& v = value.Deref();
  if (v.Kind == NodeKind::Mapping) return std::vector<const Node*>{&value};
  if (v.Kind != NodeKind::Sequence) return std::nullopt;
  std::vector<const Node*> out;
  for (const Node& item : v.Content) {
    if (item.Deref().Kind != NodeKind::Mapping) return std::nullopt;
    out.push_back(&item);
  }
  return out;
}

// The keys of a mapping being merged: text keys by their resolved type and
// text, others (rare) compared one by one.
class KeySet {
 public:
  // Whether key was not in the set; it is then.
  bool Add(const Node& key) {
    if (key.Kind == NodeKind::Scalar) {
      return scalars_.insert(std::to_string(static_cast<int>(key.Resolve())) + ":" + key.Value).second;
    }
    for (const Node& other : others_) {
      if (SameData(other, key)) return false;
    }
    others_.push_back(key);
    return true;
  }

 private:
  std::unordered_set<std::string> scalars_;
  std::vector<Node> others_;
};

// The reader's limit: a collection may be the 1000th nested in another, not
// the 1001st; the scalars inside the deepest one do not count.
const int kMergedDepth = ParseLimits{}.MaxDepth;

// n resolved as the depth-th collection from the root (the root is the
// first); aliased: an alias has been followed on the way from the root;
// calls: the calls on the way, merge sources included. A source stands at
// its mapping's depth, so a chain of sources through aliases adds calls but
// no depth: the alias budget of the reader keeps such chains short, and the
// bound on calls keeps a tree made by hand with a cycle from recursing
// without end.
Result<Node> MergedAt(const Node& in, int depth, bool aliased, int calls) {
  const Node& n = in.Deref();
  Node out;
  if (n.Kind == NodeKind::Scalar) {
    out = n;
    out.SetAnchor("");
    return out;
  }
  aliased = aliased || &n != &in;
  if (depth > kMergedDepth || calls > 2 * kMergedDepth) {
    // Without an alias on the way the tree is as deep as written, which only
    // a tree that no reader made can be.
    return Fail(NewError(aliased ? Sprintf("nested deeper than %d once aliases are expanded", kMergedDepth)
                                 : Sprintf("nested deeper than %d", kMergedDepth)));
  }
  out.Kind = n.Kind;
  out.Style = n.Style;
  out.Line = n.Line;
  out.Column = n.Column;
  out.SetTag(n.Tag());
  out.Content.reserve(n.Content.size());
  auto add = [&](const Node& item) -> Err {
    auto m = MergedAt(item, depth + 1, aliased, calls + 1);
    if (!m) return m.error();
    out.Content.push_back(std::move(*m));
    return nullptr;
  };

  std::vector<std::optional<std::vector<const Node*>>> sources;  // by entry; set for a merge key
  bool merges = false;
  if (n.Kind == NodeKind::Mapping) {
    for (size_t i = 0; i + 1 < n.Content.size(); i += 2) {
      sources.push_back(IsMergeKey(n.Content[i]) ? MergeSources(n.Content[i + 1]) : std::nullopt);
      merges = merges || sources.back();
    }
  }
  if (!merges) {
    for (const Node& item : n.Content) {
      if (Err err = add(item)) return Fail(err);
    }
    return out;
  }

  // The mapping's own entries first, so that their keys are known; the
  // merged entries then go where their merge key stood.
  std::vector<Node> own(n.Content.size());
  KeySet keys;
  for (size_t e = 0; e < sources.size(); ++e) {
    if (sources[e]) continue;
    for (size_t i : {2 * e, 2 * e + 1}) {
      auto m = MergedAt(n.Content[i], depth + 1, aliased, calls + 1);
      if (!m) return Fail(m.error());
      own[i] = std::move(*m);
    }
    keys.Add(own[2 * e]);
  }
  for (size_t e = 0; e < sources.size(); ++e) {
    if (!sources[e]) {
      out.Content.push_back(std::move(own[2 * e]));
      out.Content.push_back(std::move(own[2 * e + 1]));
      continue;
    }
    // A source's entries become this mapping's: the source stands at its
    // depth.
    for (const Node* source : *sources[e]) {
      auto m = MergedAt(*source, depth, aliased, calls + 1);
      if (!m) return Fail(m.error());
      for (size_t i = 0; i + 1 < m->Content.size(); i += 2) {
        if (!keys.Add(m->Content[i])) continue;
        out.Content.push_back(std::move(m->Content[i]));
        out.Content.push_back(std::move(m->Content[i + 1]));
      }
    }
  }
  return out;
}

// Whether the mapping has an entry with the text key.
bool HasKey(const Node& mapping, std::string_view key) {
  for (size_t i = 0; i + 1 < mapping.Content.size(); i += 2) {
    const Node& k = mapping.Content[i].Deref();
    if (k.Kind == NodeKind::Scalar && k.Value == key) return true;
  }
  return false;
}

}  // namespace

Result<Node> Merged(const Node& n) { return MergedAt(n, 1, false, 1); }

bool SameData(const Node& a, const Node& b) {
  const Node& x = a.Deref();
  const Node& y = b.Deref();
  if (x.Kind != y.Kind) return false;
  if (x.Kind == NodeKind::Scalar) return x.Value == y.Value && x.Resolve() == y.Resolve();
  if (x.Content.size() != y.Content.size()) return false;
  for (size_t i = 0; i < x.Content.size(); ++i) {
    if (!SameData(x.Content[i], y.Content[i])) return false;
  }
  return true;
}

Result<std::string> AppendToList(std::string_view text, std::string_view key, const Node& item) {
  std::vector<TextSpan> spans;
  auto root = ParseDocumentSpans(text, spans);
  if (!root) return Fail(root.error());
  if (root->Kind != NodeKind::Mapping) return Fail(ErrNotMapping);
  // What a reader that honours merge keys sees. A list that reaches the
  // mapping only through a merge key cannot be extended here: an entry of
  // the mapping's own would take its place.
  auto seen = Merged(*root);
  if (!seen) return Fail(Errorf("%w: %w", ErrCannotEdit, seen.error()));
  if (!HasKey(*root, key) && HasKey(*seen, key)) return Fail(Errorf("%q: %w", key, ErrMerged));

  const size_t firstBreak = text.find('\n');
  const std::string_view eol = firstBreak != npos && firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n" : "\n";
  auto edited = Edit(text, *root, spans, key, item, eol);
  if (!edited) return Fail(edited.error());

  // What the edited text must read back as: what was seen with the item
  // added to the key's list and nothing else changed.
  auto added = Merged(item);
  if (!added) return Fail(Errorf("%w: %w", ErrCannotEdit, added.error()));
  Node want = std::move(*seen);
  bool found = false;
  for (size_t i = want.Content.size(); !found && i >= 2; i -= 2) {
    const Node& k = want.Content[i - 2];
    if (k.Kind != NodeKind::Scalar || k.Value != key) continue;
    Node& list = want.Content[i - 1];
    if (list.Kind != NodeKind::Sequence) return Fail(ErrNotList);
    list.Content.push_back(*added);
    found = true;
  }
  if (!found) {
    want.Content.push_back(Node::Scalar(std::string(key)));
    want.Content.push_back(Node::Sequence({std::move(*added)}));
  }
  auto back = ParseDocument(*edited);
  if (back) back = Merged(*back);
  if (!back || !SameData(*back, want)) {
    return Fail(Errorf("%w: the edited text would not read back as the document with the item added", ErrCannotEdit));
  }
  return edited;
}

}  // namespace qox::yaml
