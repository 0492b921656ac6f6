// Env files (the common dotenv format) and `--env key=value` values.
//
// Reading: blank lines and "#" comment lines are skipped, a leading "export"
// is ignored, the name ends at "=" or ":" and may hold letters, digits, "_"
// and "."; double-quoted values may span lines and know \n, \r and \<char>;
// single-quoted values are literal; unquoted values end at the line end or at
// a "#" after white space. "$NAME" and "${NAME}" (upper-case names) expand to
// a value defined earlier in the same file, never to the process environment;
// "\$" keeps a literal dollar sign.
//
// Writing: one NAME=VALUE line per variable, lines sorted, "\n" between them
// and none after the last. A value is written bare only when it is a canonical
// decimal integer; anything else goes in double quotes with \\ \n \r \" \! \$
// and \` escaped, so reading the file back gives the same map.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::env {

using EnvMap = std::map<std::string, std::string>;

// Parses dotenv text. Errors: "unexpected character in variable name on line
// %d", "unterminated quoted value %s" (filled with the variable's name): no
// part of the file's text but a name reaches a message, since a line that
// does not parse may be part of a value.
Result<EnvMap> ParseDotenv(std::string_view text);

// The text WriteEnv writes. Fails with "invalid variable name %q" for a name
// that ParseDotenv would not accept back.
Result<std::string> MarshalDotenv(const EnvMap& vars);

// Reads an env file. Errors: "Error opening env file %q: %w" and "Error
// parsing env file %q: %w", with the path relative to the working directory.
Result<EnvMap> ReadEnv(const std::string& path);

// Writes the map as an env file atomically; a new file gets mode 0644, an
// existing one keeps its permission bits. Errors: "Cannot process environment
// variables: %w", "Unable to create environment file: %w".
Err WriteEnv(const std::string& path, const EnvMap& vars);

// Merges, lowest precedence first: firstFile (skipped when empty), the
// further files in order, then vars. A file that cannot be read fails with
// "read env file %q: %w" (the path as given). Every value read or given is
// registered as a secret of the run (log::RegisterSecretValue): these are
// the values handed to connectors and builds.
Result<EnvMap> MergeEnv(const std::string& firstFile, const std::vector<std::string>& files, const EnvMap& vars);

// Parses "key=value" texts, splitting at the first "="; a later name wins.
// A text without "=" fails with "unable to parse env var %q".
Result<EnvMap> ParseEnvVars(const std::vector<std::string>& texts);

// Joins each relative path to base (lexically); absolute paths stay as given.
// Order and count are kept. Never fails.
Result<std::vector<std::string>> ParseEnvFiles(const std::vector<std::string>& paths, const std::string& base);

// The same entries as a JSON object of strings (how env vars travel to the
// control plane).
nlohmann::json TransformEnvMap(const EnvMap& vars);

}  // namespace qox::env
