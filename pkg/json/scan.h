// Reading JSON text without a DOM, for a large answer whose parts are
// decoded one at a time (types/json_text.h), so that its whole DOM is never
// held. Needs neither the DOM nor the nlohmann header.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/json/access.h"

namespace qox::json {

// Whether text is one JSON value that Parse takes (valid, nested well within
// the depth limit); builds nothing.
bool Accepted(std::string_view text);
// For text that Accepted takes, or a value within such text (without blanks
// around it): calls f with each member of an object, its key as written
// (quotes and escapes included) and its value's text; with each item of an
// array; stops at and returns the first error.
Err ForEachMemberText(std::string_view object, FnRef<Err(std::string_view rawKey, std::string_view value)> f);
Err ForEachItemText(std::string_view array, FnRef<Err(std::string_view value)> f);
// Whether the keys of such an object are all different and written without
// escapes.
bool KeysPlainAndDistinct(std::string_view object);
// The text of a key as written ("\"a\\u0062\"" gives "ab").
std::string KeyText(std::string_view rawKey);

}  // namespace qox::json
