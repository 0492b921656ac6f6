// Text helpers used across the program: the bottom of the folder graph, with
// no project includes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qox::strutil {

// The text without leading and trailing white space (" \t\n\v\f\r").
std::string TrimSpace(std::string_view s);

// The text with ASCII letters in lower (upper) case; other bytes as they are.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);

// The boolean texts of command lines, settings and environment variables:
// "1", "t", "T", "true", "TRUE", "True" and their false counterparts.
std::optional<bool> ParseBool(std::string_view s);

// The boolean texts of a YAML scalar: "true", "True", "TRUE" and their false
// counterparts.
std::optional<bool> ParseYamlBool(std::string_view s);

// A YAML integer scalar: optional sign, "_" separators, "0x", "0o" and "0b"
// prefixes (either case); nothing outside the range of int64_t.
std::optional<int64_t> ParseYamlInt(std::string_view s);

}  // namespace qox::strutil
