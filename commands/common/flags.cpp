/*
 * Implements the shared flag value types, the flag registrations and the argument checks. On a
 * parse error, VersionFlag and UUIDFlag return before assigning, so the previous value stays. Each
 * Add*Flag binds a local flag of the given command to the caller's variable, which must outlive
 * flag parsing. Filename, together and exclusive marks are set at registration. The PositionalArgs
 * factories return closures that own copies of their names. On a wrong count they append the usage
 * line built by GetUsageString from the command's parent chain.
 */
#include "commands/common/flags.h"

#include <re2/re2.h>

#include "pkg/error/error.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

namespace qox::commands {

// ---------------------------------------------------------------- values

Err VersionFlag::Set(std::string_view text) {
  // On failure the error is wrapped with the op "util.VersionFlag.Set" and Version is left as it
  // was.
  auto v = semver::Version::Parse(text);
  if (!v) return interror::E("util.VersionFlag.Set", v.error());
  Version = *v;
  return {};
}

std::string VersionFlag::String() const { return Version ? Version->String() : ""; }

std::string UUID::String() const {
  // A dash goes before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits. Each byte is
  // written high nibble first, so 0xAB becomes "ab".
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 0xf];
  }
  return s;
}

namespace {
// Both letter cases are accepted, so Parse reads upper-case digits even though String writes lower
// case. A result of -1 marks a non-hex character, and every caller checks for it.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Result<UUID> UUID::Parse(std::string_view s) {
  // The length picks the form: 36 is canonical, 45 has a urn prefix, 38 has braces and 32 is bare
  // digits. Any other length is rejected with the length in the message.
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9: {
      // The prefix is lower-cased before the compare, so "URN:UUID:" is accepted too. After it is
      // removed, the remaining 36 characters go through the canonical checks below.
      if (strutil::Lower(s.substr(0, 9)) != "urn:uuid:") return Fail(NewError(Sprintf("invalid urn prefix: %q", s.substr(0, 9))));
      s.remove_prefix(9);
      break;
    }
    case 36 + 2:
      // Only the outer braces are checked here. The inner 36 characters then take the dash and
      // digit checks below.
      if (s.front() != '{' || s.back() != '}') return Fail(NewError("invalid UUID format"));
      s = s.substr(1, 36);
      break;
    case 32: {
      UUID u;
      // Bare form: byte i comes from characters 2i and 2i+1. It returns early because there are no
      // dashes to check.
      for (size_t i = 0; i < 16; ++i) {
        int hi = HexVal(s[2 * i]), lo = HexVal(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return Fail(NewError("invalid UUID format"));
        u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      return u;
    }
    default:
      return Fail(NewError(Sprintf("invalid UUID length: %d", s.size())));
  }
  // These are the four dash positions of the canonical 36-character form.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return Fail(NewError("invalid UUID format"));
  UUID u;
  // The first digit of each byte, skipping the dashes. For example, byte 4 starts at 9, just after
  // the dash at 8, and byte 10 starts at 24, just after the dash at 23.
  static constexpr size_t kPos[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 16; ++i) {
    int hi = HexVal(s[kPos[i]]), lo = HexVal(s[kPos[i] + 1]);
    if (hi < 0 || lo < 0) return Fail(NewError("invalid UUID format"));
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return u;
}

// An empty text returns before parsing. A parse error is wrapped with the op "util.UUIDFlag.Set"
// and Value keeps its previous content.
Err UUIDFlag::Set(std::string_view text) {
  if (text.empty()) return {};
  auto u = UUID::Parse(text);
  if (!u) return interror::E("util.UUIDFlag.Set", u.error());
  Value = *u;
  return {};
}

// ---------------------------------------------------------------- registrations

Err AddSupergraphFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVar(value, "supergraph", "", "Path to Supergraph config file");
  // The error from marking yaml/yml as the file extensions is returned to the caller.
  return cmd.MarkFlagFilename("supergraph", {"yaml", "yml"});
}

Err AddSubgraphFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVar(value, "subgraph", "", "Path to Subgraph config file");
  return cmd.MarkFlagFilename("subgraph", {"yaml", "yml"});
}

// Unlike the supergraph and subgraph registrations, the extension-marking error is discarded here,
// so callers have nothing to check.
void AddConnectorFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVar(value, "connector", "", "Path to Connector config file");
  (void)cmd.MarkFlagFilename("connector", {"yaml", "yml"});
}

Err AddTargetSupergraphFlagForSubgraph(cli::Command& cmd, std::vector<std::string>* values) {
  // Each use of the flag adds one entry to values, which starts empty.
  cmd.Flags().StringArrayVar(
      values, "target-supergraph", {},
      "Supergraph config file to add the Subgraph. Can be repeated to provide multiple Supergraph config files");
  return cmd.MarkFlagFilename("target-supergraph", {"yaml", "yml"});
}

void AddPatternFlag(cli::Command& cmd, std::string* value) {
  // The default is "glob". The value is not checked here; ValidatePatternFlag does that later.
  cmd.Flags().StringVar(value, "pattern", "glob", "Pattern to detect targets. Can be 'glob' or 'literal'.");
}

void AddFkFlags(cli::Command& cmd, std::string* fkName, std::string* fkCollection) {
  cmd.Flags().StringVar(fkName, "fk-name", "", "Only consider foreign keys with this name");
  cmd.Flags().StringVar(fkCollection, "fk-collection", "", "Only consider foreign keys defined on this collection");
  // The two flags are marked to be given together.
  cmd.MarkFlagsRequiredTogether({"fk-name", "fk-collection"});
}

void AddEnvVarsFlag(cli::Command& cmd, std::vector<std::string>* values) {
  // Repeatable and short-named "-e". Each use adds one raw "key=val" entry, which is not split
  // here.
  cmd.Flags().StringArrayVarP(values, "env", "e", {},
                              "Environment variable, e.g. key=val. Can be repeated to provide multiple env vars");
}

void AddEnvFilesFlag(cli::Command& cmd, std::vector<std::string>* values) {
  cmd.Flags().StringArrayVar(values, "env-file", {},
                             "Path to .env file. Can be repeated to provide multiple env files");
}

void AddProjectFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVarP(value, "project", "p", "", "QOX Project name");
}

void AddDescriptionFlag(cli::Command& cmd, std::string* value, std::string_view thing) {
  // thing fills the help text: "Project" gives "(Optional) description of the Project".
  cmd.Flags().StringVarP(value, "description", "d", "", Sprintf("(Optional) description of the %s", thing));
}

void AddContextFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVarP(value, "context", "c", "", "Name of the context to use. (default <current_context>)");
}

void AddCIFlag(cli::Command& cmd, bool* value) {
  cmd.Flags().BoolVar(value, "ci", false, "Disables the use of context");
}

void AddContextAndCIFlags(cli::Command& cmd, std::string* context, bool* ci) {
  AddContextFlag(cmd, context);
  AddCIFlag(cmd, ci);
  // Both flags are registered first because the mark refers to them by name.
  cmd.MarkFlagsMutuallyExclusive({"context", "ci"});
}

void AddSelfHostedDataPlaneFlag(cli::Command& cmd, bool* value) {
  cmd.Flags().BoolVar(value, "self-hosted-data-plane", false, "Is the data plane self hosted?");
}

void AddBuildVersionFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVar(value, "build-version", "", "SupergraphBuild version");
}

// ---------------------------------------------------------------- checks

Err ValidatePatternFlag(cli::Command& cmd) {
  // A command without a pattern flag yields "", which fails the exact, case-sensitive compare
  // below.
  cli::Flag* f = cmd.LookupFlag("pattern");
  std::string v = f ? f->Val->String() : "";
  if (v == "glob" || v == "literal") return {};
  return NewError(Sprintf("Invalid pattern. Accepted values are `%s` or `%s`", "glob", "literal"));
}

Err AddCmdUsageToErr(const Err& err, const cli::Command& cmd) {
  // A null err passes through as none, so callers can wrap every result without checking it first.
  if (!err) return {};
  return Errorf("%w; usage %q", err, GetUsageString(cmd));
}

cli::PositionalArgs ExactOneArg(std::string argName) {
  return [argName = std::move(argName)](cli::Command& cmd, const cli::Args& args) -> Err {
    if (args.size() == 1) return {};
    return AddCmdUsageToErr(NewError(Sprintf("Expected 1 argument %q", argName)), cmd);
  };
}

cli::PositionalArgs AtMostOneObject(std::string kind) {
  return [kind = std::move(kind)](cli::Command&, const cli::Args& args) -> Err {
    // Unlike the other count checks, this error gets no usage line.
    if (args.size() > 1) return messages::ObjectArgsTooManyErr(kind);
    return {};
  };
}

cli::PositionalArgs ExactTwoArgs(std::string first, std::string second) {
  return [first = std::move(first), second = std::move(second)](cli::Command& cmd, const cli::Args& args) -> Err {
    if (args.size() == 2) return {};
    return AddCmdUsageToErr(NewError(Sprintf("Expected 2 arguments %q and %q", first, second)), cmd);
  };
}

cli::PositionalArgs MaximumNArgs(size_t n, std::string argNames) {
  return [n, argNames = std::move(argNames)](cli::Command& cmd, const cli::Args& args) -> Err {
    // With n = 1, two arguments fail with "Expected at most 1 argument(s): <argNames>" and the
    // usage line.
    if (args.size() <= n) return {};
    return AddCmdUsageToErr(NewError(Sprintf("Expected at most %d argument(s): %s", n, argNames)), cmd);
  };
}

// The command's own required-flag check, with the usage line appended to any error it returns.
Err ValidateRequiredFlags(cli::Command& cmd) { return AddCmdUsageToErr(cmd.ValidateRequiredFlags(), cmd); }

std::string GetUsageString(const cli::Command& cmd) {
  std::vector<const cli::Command*> chain;
  // The chain runs from cmd up to the root, and is reversed below so the root's use line comes
  // first.
  for (const cli::Command* c = &cmd; c; c = c->Parent()) chain.push_back(c);
  std::string s;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) s += (*it)->Use + " ";
  // The trim drops the blank added after the last use line. Use lines "a", "b" and "c <x>" give "a
  // b c <x>", and a chain with all use lines empty gives "".
  size_t b = s.find_first_not_of(" \t\n\r");
  size_t e = s.find_last_not_of(" \t\n\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string GenOpName(const cli::Command& cmd, std::string_view suffix) {
  // For example, the path "qox project create" with suffix "RunE" gives "command: qox project
  // create.RunE".
  return "command: " + cmd.CommandPath() + "." + std::string(suffix);
}

std::string GetExamples(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Two pairs give " # d1\n  c1\n\n # d2\n  c2". An empty list gives "".
    if (i) out += "\n\n";
    out += Sprintf(" # %s\n  %s", pairs[i].first, pairs[i].second);
  }
  return out;
}

bool IsNameGQLCompliant(std::string_view name) {
  // The regex is compiled once, on the first call. It requires a leading letter followed only by
  // letters, digits and underscores, so "user_1" passes while "_id" and "1a" fail.
  static const RE2 kPattern(kNamePattern);
  return RE2::FullMatch(name, kPattern);
}

Err ValidateName(std::string_view name) {
  if (IsNameGQLCompliant(name)) return {};
  // The message quotes both the rejected name and the pattern it must match.
  return NewError(Sprintf("%q is not a valid name. Must be of the form %q", name, kNamePattern));
}

}  // namespace qox::commands
