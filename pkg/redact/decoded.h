// The registered values found on a decoded view of a text: its escapes
// read as what they stand for, each decoded byte mapped back to the bytes of
// the text it came from. Internal to pkg/redact.
//
// The view decodes, at any depth and in any mix:
//   JSON and Go escapes   a run of backslashes (one for each level of
//                         nesting) before "u" and four hex digits of either
//                         case (a surrogate pair joined), "U" and eight, "x"
//                         and two, a letter of "ntrbfav", or any other mark
//                         of ASCII, which stands for itself ("\"", "\/",
//                         "\'"); before any other byte (a blank, a digit,
//                         another letter) the run is one backslash as it is
//   percent-encoding      "%" and two hex digits, any byte
//   HTML entities         "&amp;", "&lt;", "&gt;", "&quot;", "&apos;",
//                         "&#39;", any "&#N;" and "&#xH;"
// A byte a decoding yields that may start another ("\", "%", "&": "%5C",
// "&amp;lt;") is a byte of the text one level in, and is read with the
// bytes of that level after it: those the same decoding makes of the text
// after it ("\u005c\u0074" is "\t" one level in, a tab two levels in, not
// "\" and "\u0074"). So the view is made in layers, each decoding the
// bytes of the one below it, the first the text's: a layer above the text
// only from such a byte, until it has given the bytes it looked ahead at,
// and four layers at most (the last gives such a byte as it is). Two marks
// are then read as one: "+" as a blank (a form's encoding), and a run of
// one quote (a quote doubled, as shell, YAML and SQL write one inside a
// string, or escaped as well) as one quote. A registered value is looked
// for in the same view of itself (DecodedForm), so each of its written
// forms reads alike.
//
// An escape may as well be a backslash, "%" or "&" written as it is before
// a value that begins with the bytes after it: "C:\" then "tok3n..."
// written as "C:\\tok3n..." (the view reads "\\t"), "100%" then "4f..."
// as "100%4f..." or "100%254f...", "R&" then "lt;..." as "R&amp;lt;...".
// So each escape the view reads has a second reading: its first unit (a
// backslash, "%" or "&", or a byte a decoding yielded) as it is, the bytes
// after it as they are in its layer (the text's, or those the layer below
// gave), and then the view's bytes.
//
// The text's own bytes and the view are walked together by one automaton
// over every registered value in both forms: the view only from a byte that
// may start an escape until both walks stand in the same state again, on
// bytes the view read as the text's own, so that plain text costs one walk,
// and a value written as it is is found whatever the bytes before it would
// decode to. An escape's second reading is walked by the same automaton from
// its start, and only while a form may still begin in the escape's bytes (a
// form that begins after them the view finds itself), so that it mostly ends
// with the escape; the view walks on until none is under way. At most four
// are walked at once: past that, the one least far into a form gives way.
// Each match hides the bytes of the text its decoded bytes came from, the
// whole of each escape, and a match that ends with a quote hides the
// second quote of its pair too, when it follows written as the first
// ("it''", "it\u0027\u0027"). A value that ends in backslashes reads,
// in its decoded form, without them (what follows it may be what they
// escape): a match of that form hides the backslashes right after it too,
// as the escape that read them with what follows wrote them, and at the
// text's end, where nothing follows them, the whole of the escapes that
// wrote them ("%5C", "\\u005c", "&#92;").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/redact/reader.h"
#include "pkg/redact/registry.h"

namespace qox::redact::internal {

// A value as the decoded view reads it ("a%2Bb" and "a\u002bb" as "a b").
std::string DecodedForm(std::string_view value);

// Every registered value in the text, as written or in the decoded view,
// appended to `found` as spans of the text; returns the bytes read: each
// byte of the text once by the plain walk, and where the view reads it the
// bytes each layer looks at (a byte the layer above the text holds counts
// once in each layer) and those of an escape's second reading. A search
// over runs of escapes of every kind, nested up to the top layer, found at
// most 4.6 a byte in all.
size_t FindRegistered(std::string_view text, const Dictionary& dict, std::vector<Span>& found);

}  // namespace qox::redact::internal
