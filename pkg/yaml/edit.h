// Editing a YAML document's text in place: the change is inserted where the
// reader's positions say it belongs, and every other byte (comments, blank
// lines, quoting, styles, key order, line ends, other documents) stays as it
// was.
//
//   auto text = yaml::AppendToList(old, "include", entry);  // old with one more include
#pragma once

#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/yaml/node.h"

namespace qox::yaml {

// Why AppendToList refused a document, compared by identity (Is): the first
// document is not a mapping ("the document is not a mapping"); the key's
// value is not a list; the mapping has no entry of its own for the key but
// a merge key "<<" brings one (a new entry would hide the merged list from
// every reader that honours merge keys, so the text must be changed by
// hand); the item cannot be added in place (it cannot be written, or the
// edited text would not read back as the document with the item added: a
// layout the edit does not know how to extend).
extern const Err ErrNotMapping;
extern const Err ErrNotList;
extern const Err ErrMerged;
extern const Err ErrCannotEdit;

// The text with item added at the end of the list under key in the first
// document's top-level mapping (the last entry of that key, should there be
// several):
// - a block list gets a new "- " line after its last item, at its items'
//   indentation (a mapping item's further lines line up with its first key);
// - a flow list ("[a, b]", "[]") gets ", item" after its last item, or the
//   item between its brackets when empty;
// - a list that is an alias of one elsewhere is replaced by a flow copy of
//   it holding the item too (the anchored list stays as it is);
// - without the key, "key:" with a one-item block list goes after the
//   mapping's last entry (", key: [item]" into a flow mapping).
// New lines end the way the text's first line does ("\r\n" or "\n"). The
// result is read back before it is returned: a reader that honours merge
// keys (Merged) must see in it the old document with exactly the item added
// to the list it saw. Errors: the reader's (ErrEOF for a text without a
// document), ErrNotMapping, ErrNotList, and errors wrapping ErrMerged or
// ErrCannotEdit.
Result<std::string> AppendToList(std::string_view text, std::string_view key, const Node& item);

// Whether two trees hold the same data: kinds, scalar text with its resolved
// type, items in order; aliases compared by what they stand for; positions,
// styles and comments ignored.
bool SameData(const Node& a, const Node& b);

// The tree as a reader that honours merge keys sees it, aliases expanded.
// A merge key is a plain "<<" key (without a tag, or tagged "!" or
// "!!merge"; a quoted "<<" is text) whose value is a mapping, an alias of
// one, or a list of those: in its place the mapping gets the entries of
// those mappings (their own merge keys resolved first) whose keys it does
// not have itself; a mapping earlier in the list wins over a later one, an
// earlier merge key over a later one. Mappings at every level are resolved
// alike. A "<<" with any other value stays an entry as it is. Fails for a
// tree nested deeper than the reader's depth limit (ParseLimits::MaxDepth
// collections, one inside the other) once aliases are expanded and merge
// keys resolved; the message speaks of aliases only when the path that goes
// too deep follows one.
Result<Node> Merged(const Node& n);

}  // namespace qox::yaml
