// The command framework: a tree of commands with use lines, aliases, help
// groups, typed flags (local and persistent), positional-argument checks,
// hooks, generated help, shell completion and reference-page export.
//
// Running a command (Execute on the root) does, in order: find the command
// for the words, parse its flags, answer -h/--help, check the positional
// arguments, run the persistent pre-run hooks (root first when
// TraverseRunHooks is on, else only the nearest), the pre-run hook, check
// required flags and flag groups, run, the post-run hook and the persistent
// post-run hooks (command first). A failing step stops the chain and becomes
// the command's error.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/cli/flag.h"
#include "pkg/errs/errs.h"

namespace qox::cli {

using Args = std::vector<std::string>;
// Hooks and run functions get the command being run (also when the hook is
// an ancestor's persistent hook) and its positional arguments.
using HookFn = std::function<Err(Command& cmd, const Args& args)>;
using PositionalArgs = std::function<Err(Command& cmd, const Args& args)>;

// "help requested": returned by a run when help was shown instead.
extern const Err ErrHelp;

struct Group {
  std::string ID;
  std::string Title;
};

struct CompletionOptions {
  bool DisableDefaultCmd = false;  // no `completion` command
  bool HiddenDefaultCmd = false;   // `completion` left out of help
  bool DisableNoDescFlag = false;  // no --no-descriptions on the shell commands
};

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // A deep copy of this command and everything below it, without a parent.
  // Flag objects (and so the variables they are bound to) are shared.
  std::unique_ptr<Command> Clone() const;

  // ---- declaration
  std::string Use;  // "name [args]": the first word is the command's name
  std::string Short;
  std::string Long;
  std::string Example;
  std::string GroupID;
  std::string Deprecated;  // when set, the command is hidden and says so when run
  std::vector<std::string> Aliases;
  bool Hidden = false;
  bool SilenceErrors = false;  // do not print "Error: ..." (here or on the root)
  bool SilenceUsage = false;   // do not print the usage after an error
  bool DisableFlagParsing = false;
  bool DisableFlagsInUseLine = false;
  ParseOptions FlagParseOptions;
  PositionalArgs Args;  // none: any arguments (a group refuses unknown words)
  std::vector<std::string> ValidArgs;  // completion candidates for positionals
  CompletionFunc ValidArgsFunction;
  HookFn PersistentPreRunE, PreRunE, RunE, PostRunE, PersistentPostRunE;
  CompletionOptions CompletionOpts;  // read on the root
  // Run every ancestor's persistent hooks, not only the nearest (read on the root).
  bool TraverseRunHooks = false;

  // ---- tree
  Command* AddCommand(std::unique_ptr<Command> child);
  void RemoveCommand(Command* child);
  Command* Parent() const { return parent_; }
  Command* Root();
  const Command* Root() const;
  bool HasParent() const { return parent_ != nullptr; }
  // Children sorted by name.
  std::vector<Command*> Commands() const;
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  void AddGroup(Group g) { groups_.push_back(std::move(g)); }
  const std::vector<Group>& Groups() const { return groups_; }
  bool ContainsGroup(std::string_view id) const;
  void SetHelpCommandGroupID(std::string id);
  void SetCompletionCommandGroupID(std::string id);

  // ---- names
  std::string Name() const;
  std::string CommandPath() const;
  // The path and use line, with " [flags]" when the command has flags.
  std::string UseLine() const;
  std::string NameAndAliases() const;
  bool HasAlias(std::string_view s) const;
  // The word the command was found by (name or alias), during a run.
  const std::string& CalledAs() const { return calledAs_; }
  bool Runnable() const { return static_cast<bool>(RunE); }
  bool IsAvailableCommand() const;
  bool IsHelpCommand() const;

  // ---- flags
  // Flags defined on this command (local and its own persistent ones, plus
  // inherited ones once merged by a parse or by Flag/LocalFlags).
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return pflags_; }
  // A flag of this command or one inherited from an ancestor.
  cli::Flag* LookupFlag(std::string_view name);
  // Copies of the sets (the flags themselves are shared).
  FlagSet LocalFlags();
  FlagSet InheritedFlags();
  bool HasAvailableFlags();
  void MergePersistentFlags();

  Err MarkFlagRequired(std::string_view name);
  // Completion hints: files with these extensions (no dot), directories only.
  Err MarkFlagFilename(std::string_view name, std::vector<std::string> extensions);
  Err MarkFlagDirname(std::string_view name);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  void MarkFlagsRequiredTogether(std::vector<std::string> names);

  // `required flag(s) "a", "b" not set`
  Err ValidateRequiredFlags();
  Err ValidateFlagGroups();
  Err ValidateArgs(const cli::Args& args);
  Err ParseFlags(const cli::Args& args);
  // Positionals before "--" in the last parse; -1 without "--".
  int ArgsLenAtDash() const { return flags_.ArgsLenAtDash(); }

  // ---- streams (inherited from the parent when unset; the root falls back
  // to the process's standard streams)
  void SetOut(std::ostream* w) { out_ = w; }
  void SetErr(std::ostream* w) { err_ = w; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // ---- running
  void SetArgs(cli::Args args) { args_ = std::move(args); }
  // Runs the tree with the words given by SetArgs (from the root); the
  // error of the command that ran. Errors and usage are printed unless
  // silenced.
  Err Execute();
  // The same, also naming the command that was run (or found).
  std::pair<Command*, Err> ExecuteC();
  // Finds the command that the words name, running nothing: the command and
  // the words left for it, or `unknown command "x" for "qox"`.
  std::pair<Command*, Err> Find(const cli::Args& words, cli::Args* rest = nullptr);

  // ---- help
  std::string HelpString();
  std::string UsageString();
  void Help();  // to OutOrStdout
  void InitDefaultHelpFlag();
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();
  size_t NamePadding() const;

 private:
  friend struct CompletionEngine;
  Err Run(const cli::Args& words);
  bool RootTraverses() const;
  std::unique_ptr<Command> CloneInto(Command* parent) const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Group> groups_;
  std::string helpGroupID_, completionGroupID_;
  Command* helpCommand_ = nullptr;  // the root's default help command
  size_t maxNameLen_ = 0;
  FlagSet flags_, pflags_;
  std::vector<std::vector<std::string>> exclusive_, together_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::optional<cli::Args> args_;
  std::string calledAs_;
};

// ---- positional-argument checks
PositionalArgs NoArgs();
PositionalArgs ExactArgs(size_t n);

}  // namespace qox::cli
