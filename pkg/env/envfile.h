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
// Writing a new file: one NAME=VALUE line per variable, lines sorted, "\n"
// between them and none after the last. A value is written bare only when it
// is a canonical decimal integer; anything else goes in double quotes with
// \\ \n \r \" \! \$ and \` escaped, so reading the file back gives the same map.
//
// Updating a file that exists keeps the user's text: only the values that
// change are rewritten (in the same form as above), on their own lines, and
// new variables are appended; comments, blank lines, "export", order and the
// other values' text (references unexpanded) stay as they were.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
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

// One change to an env file: set a variable, or rename it.
struct EnvUpdate {
  std::string Name;
  std::string Value;    // the new value (not for a rename)
  std::string NewName;  // not empty: Name is renamed to this

  static EnvUpdate Set(std::string name, std::string value);
  static EnvUpdate Rename(std::string from, std::string to);
};

// Applies the updates in order to dotenv text, keeping everything else of it:
// - Set: the last statement that defines the name gets the new value in
//   place (its "export", separator and trailing comment kept); a name not
//   defined is appended as NAME=VALUE on a line of its own.
// - Rename: the last statement defining the name takes the new name and keeps
//   its value's text (or gets its value as read, when references in it would
//   read differently now); other statements of either name go.
// The result ends with a line end ("\r\n" when the text's lines end so).
// Fails when the text does not parse or a name could not be read back
// ("invalid variable name %q"); it is checked that every updated name reads
// back as asked.
Result<std::string> UpdateEnvText(std::string_view text, const std::vector<EnvUpdate>& updates);

// Applies the updates to the env file at path (UpdateEnvText) and writes it
// atomically, keeping its permission bits; a file left as it was (or no
// update at all) is not written. A missing file is always created, as
// WriteEnv writes the variables set (none: an empty file).
// Errors: "Error opening env file %q: %w", "Cannot process environment
// variables: %w", "Unable to create environment file: %w".
Err UpdateEnvFile(const std::string& path, const std::vector<EnvUpdate>& updates);

// Reads an env file. Errors: "Error opening env file %q: %w" and "Error
// parsing env file %q: %w", with the path relative to the working directory.
Result<EnvMap> ReadEnv(const std::string& path);

// Writes the map as the whole env file atomically (a new file: an existing
// one is updated through UpdateEnvFile); a new file gets mode 0644, an
// existing one keeps its permission bits. Errors: "Cannot process environment
// variables: %w", "Unable to create environment file: %w".
Err WriteEnv(const std::string& path, const EnvMap& vars);

// Merges, lowest precedence first: firstFile (skipped when empty), the
// further files in order, then vars. A file that cannot be read fails with
// "read env file %q: %w" (the path as given). The secrets among the values
// read or given (redact::RegisterEnvVar: by the variable's name, a connection
// URI's password) are registered as secrets of the run: these are the values
// handed to connectors and builds.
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
