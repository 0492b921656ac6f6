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
// value is not a list; the item cannot be added in place (it cannot be
// written, or the edited text would not read back as the document with the
// item added: a layout the edit does not know how to extend).
extern const Err ErrNotMapping;
extern const Err ErrNotList;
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
// result is read back before it is returned: it must hold the old document
// with exactly the item added. Errors: the reader's (ErrEOF for a text
// without a document), ErrNotMapping, ErrNotList, and errors wrapping
// ErrCannotEdit.
Result<std::string> AppendToList(std::string_view text, std::string_view key, const Node& item);

// Whether two trees hold the same data: kinds, scalar text with its resolved
// type, items in order; aliases compared by what they stand for; positions,
// styles and comments ignored.
bool SameData(const Node& a, const Node& b);

}  // namespace qox::yaml
