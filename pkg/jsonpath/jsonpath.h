// JSONPath expressions split into their fragments.
//
//   auto frags = jsonpath::Parse("$.subgraphs[0].objects[3]['definition']");
//   // Root "$", Child "subgraphs", Index "0", Child "objects", Index "3", Child "definition"
//
// The parser reads the common JSONPath syntax: the root "$", dot names
// (".name"), bracketed quoted names (['name'], ["name"]), indexes ([3],
// [-1]), the wildcard (".*", [*]), slices ([1:5:2]), filters ([?(...)]),
// script expressions ([(...)]), recursive descent ("..") and unions
// ([0,2], ['a','b']). Filter and script expressions are kept as text, not
// evaluated.
//
// Paths come from outside the program and may be very long: parsing is one
// pass over the text without recursion, and nested parentheses are counted,
// not descended into. A malformed path, or an index that does not fit in 64
// bits, is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::jsonpath {

enum class Kind {
  Root,              // "$"
  Child,             // .name or ['name']
  Index,             // [3]
  Wildcard,          // .* or [*]
  Slice,             // [start:end:step]
  Filter,            // [?(expression)]
  Script,            // [(expression)]
  RecursiveDescent,  // ".."; the selector after it is a fragment of its own
  Union,             // [a,b,...]
};

// The kind's name as messages show it: "jsonpath.Child", "jsonpath.Wildcard", ...
std::string_view KindName(Kind k);

struct Fragment {
  Kind kind = Kind::Root;
  // The fragment as text: the name of a child (unquoted, escapes resolved),
  // an index's digits, "*", the slice "1:5:2" as written, the filter
  // "?(...)" or script "(...)" as written, "..", "$", or a union's members
  // joined by ",".
  std::string Text;
  std::optional<int64_t> Index;  // set for Index fragments
};

Result<std::vector<Fragment>> Parse(std::string_view path);

}  // namespace qox::jsonpath
