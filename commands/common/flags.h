// The shared vocabulary of command flags and positional-argument checks:
// the same flag has the same name, shorthand, default and help text in every
// command, and every argument error ends with the command's usage line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"
#include "pkg/semver/semver.h"

namespace qox::commands {


inline constexpr const char* kNamePattern = "^[A-Za-z][_0-9A-Za-z]*$";

// ---- flag value types

// A semantic version, read leniently ("v2.3" holds 2.3.0).
class VersionFlag final : public cli::Value {
 public:
  std::optional<semver::Version> Version;
  Err Set(std::string_view text) override;
  // major.minor.patch[-pre][+meta] without a leading v; "" when unset.
  std::string String() const override;
  std::string Type() const override { return "string"; }
};

struct UUID {
  std::array<uint8_t, 16> bytes{};
  // The canonical lower-case 36-character form.
  std::string String() const;
  // The canonical form, "{...}", "urn:uuid:..." or 32 hex digits.
  static Result<UUID> Parse(std::string_view text);
  friend bool operator==(const UUID&, const UUID&) = default;
};

class UUIDFlag final : public cli::Value {
 public:
  std::optional<UUID> Value;
  // An empty text changes nothing.
  Err Set(std::string_view text) override;
  std::string String() const override { return Value ? Value->String() : ""; }
  std::string Type() const override { return "uuid"; }
};

// Tells a flag given with an empty value from a flag not given.
class NullableStringFlag final : public cli::Value {
 public:
  bool IsSet = false;
  std::string Value;
  Err Set(std::string_view text) override {
    Value = std::string(text);
    IsSet = true;
    return {};
  }
  std::string String() const override { return Value; }
  std::string Type() const override { return "string"; }
};

// ---- shared flag registrations: local flags bound to the caller's variable

Err AddSupergraphFlag(cli::Command& cmd, std::string* value);
Err AddSubgraphFlag(cli::Command& cmd, std::string* value);
void AddConnectorFlag(cli::Command& cmd, std::string* value);
Err AddTargetSupergraphFlagForSubgraph(cli::Command& cmd, std::vector<std::string>* values);
void AddPatternFlag(cli::Command& cmd, std::string* value);
void AddFkFlags(cli::Command& cmd, std::string* fkName, std::string* fkCollection);
void AddEnvVarsFlag(cli::Command& cmd, std::vector<std::string>* values);
void AddEnvFilesFlag(cli::Command& cmd, std::vector<std::string>* values);
void AddProjectFlag(cli::Command& cmd, std::string* value);
void AddDescriptionFlag(cli::Command& cmd, std::string* value, std::string_view thing);
void AddContextFlag(cli::Command& cmd, std::string* value);
void AddCIFlag(cli::Command& cmd, bool* value);
void AddContextAndCIFlags(cli::Command& cmd, std::string* context, bool* ci);
void AddSelfHostedDataPlaneFlag(cli::Command& cmd, bool* value);
void AddBuildVersionFlag(cli::Command& cmd, std::string* value);

// ---- checks and helpers

// "glob" or "literal", exactly.
Err ValidatePatternFlag(cli::Command& cmd);
cli::PositionalArgs ExactOneArg(std::string argName);
cli::PositionalArgs ExactTwoArgs(std::string first, std::string second);
// None or one argument naming an object of the kind; more give
// ObjectArgsTooManyErr(kind).
cli::PositionalArgs AtMostOneObject(std::string kind);
// argNames is shown as given: "Expected at most 1 argument(s): project-name".
cli::PositionalArgs MaximumNArgs(size_t n, std::string argNames);
// "<err>; usage \"qox run <script-name>\"", wrapping err; none for none.
Err AddCmdUsageToErr(const Err& err, const cli::Command& cmd);
Err ValidateRequiredFlags(cli::Command& cmd);
// The use lines of the root, each ancestor and the command, blank-joined.
std::string GetUsageString(const cli::Command& cmd);
// "command: qox project create.RunE"
std::string GenOpName(const cli::Command& cmd, std::string_view suffix);
// (description, command line) pairs as a command's example text.
std::string GetExamples(const std::vector<std::pair<std::string, std::string>>& pairs);
bool IsNameGQLCompliant(std::string_view name);
Err ValidateName(std::string_view name);

}  // namespace qox::commands
