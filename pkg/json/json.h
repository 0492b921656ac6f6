// JSON text: parsing into nlohmann's DOM with ordered, indexed objects
// (object_map.h), and our own writer.
//
//   auto dom = json::Parse(text);            // keeps key order; a duplicate key
//                                            // keeps its first place, its last value
//   auto text = json::Write(dom);            // compact
//   auto text = json::Write(dom, {.Indent = "  "});
//
// The writer keeps the DOM's key order (records are built in declared order,
// maps in byte order by pkg/types), escapes <, > and & as \u003c \u003e
// \u0026, writes numbers in their shortest round-trip form and refuses NaN and
// infinities.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errs/errs.h"
#include "pkg/json/access.h"
#include "pkg/json/dom.h"

namespace qox::json {

// Deepest nesting the reader accepts.
inline constexpr int kMaxDepth = 1000;

Result<Dom> Parse(std::string_view text);

// WriteOptions, FormatNumber and AppendString are in access.h.
Result<std::string> Write(const Dom& value, const WriteOptions& opts = {});

// "object", "array", "string", "number", "bool" or "null" for messages.
std::string KindName(const Dom& d);

}  // namespace qox::json
