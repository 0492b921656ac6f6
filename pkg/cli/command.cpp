/*
 * Implements a tree of CLI commands that maps a list of words to the deepest matching subcommand,
 * parses its flags, runs its hooks in order and builds help and usage text. ExecuteC always
 * restarts at the root, sets up the default help command, calls Find to pick the command and the
 * leftover words, then calls Run. Run parses flags, validates them and the positional words, and
 * calls the pre-run, run and post-run hooks. Persistent flags of a command and its ancestors are
 * merged into its flags_ by MergePersistentFlags, which the flag readers call first. Output and
 * error streams come from the nearest command that has one set.
 */
#include "pkg/cli/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "pkg/printf/printf.h"

namespace qox::cli {

// Sentinel error: Run returns it when --help is set or the command cannot run, and ExecuteC
// compares against it to print help and report no error.
const Err ErrHelp = NewError("help requested");

namespace {

// Removes trailing spaces, newlines, tabs and carriage returns, so a block such as flag usages
// does not leave blank lines before the next section.
std::string TrimRightSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Pads on the right to width n and returns longer strings unchanged, e.g. Rpad("ls", 11) is "ls"
// followed by nine spaces.
std::string Rpad(const std::string& s, size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }

// A flag with a NoOptDefVal may appear without a value, so it does not consume the next word. An
// unknown name gives false, so the flag is treated as taking a value.
bool HasNoOptDefVal(std::string_view name, FlagSet& fs) {
  Flag* f = fs.Lookup(name);
  return f && !f->NoOptDefVal.empty();
}

bool ShortHasNoOptDefVal(std::string_view name, FlagSet& fs) {
  if (name.empty()) return false;
  // Only the first character after the dash is looked up as a shorthand.
  Flag* f = fs.ShorthandLookup(name.substr(0, 1));
  return f && !f->NoOptDefVal.empty();
}

// True when the word is a flag that takes the next word as its value.
bool TakesNextWord(const std::string& s, FlagSet& fs) {
  // A word with '=' carries its value inline. Shorthand words longer than two characters, such as
  // "-abc", never take the next word, while "--out" does unless out has a NoOptDefVal.
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) return !HasNoOptDefVal(std::string_view(s).substr(2), fs);
  return s.size() == 2 && s[0] == '-' && !ShortHasNoOptDefVal(std::string_view(s).substr(1), fs);
}

// The words that are not flags or flag values, up to "--".
std::vector<std::string> StripFlags(const Args& args, FlagSet& fs) {
  // Example: {"--out", "x", "sub", "arg"}, with --out taking a value, gives {"sub", "arg"},
  // because "x" is skipped as the flag's value.
  std::vector<std::string> commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextWord(s, fs)) {
      // A value-taking flag at the very end stops the scan.
      if (i + 1 >= args.size()) break;
      ++i;
      continue;
    }
    // Empty words are dropped as well as flags.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// The words without the first occurrence of x as a command word.
Args ArgsMinusFirstX(const Args& args, const std::string& x, FlagSet& fs) {
  // Uses the same skipping as StripFlags, so a flag value equal to x is not removed: {"--name",
  // "sub", "sub"} loses only the second "sub".
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextWord(s, fs)) {
      // Stepping past the end is harmless because the loop condition checks pos again.
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      // Keeps the words before and after pos in their original order.
      Args ret(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(pos));
      ret.insert(ret.end(), args.begin() + static_cast<std::ptrdiff_t>(pos) + 1, args.end());
      return ret;
    }
  }
  // With no match the words come back unchanged.
  return args;
}

}  // namespace

Command::~Command() = default;

// ---------------------------------------------------------------- tree

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  // The parent is set first so the child's CommandPath and persistent-flag merging reach this
  // command. The widest child name feeds NamePadding.
  child->parent_ = this;
  maxNameLen_ = std::max(maxNameLen_, child->Name().size());
  children_.push_back(std::move(child));
  // The tree owns the child, and the returned pointer is non-owning.
  return children_.back().get();
}

void Command::RemoveCommand(Command* child) {
  // Erasing destroys the child. Clearing helpCommand_ keeps IsHelpCommand from comparing against a
  // freed pointer and lets InitDefaultHelpCmd install a new one.
  std::erase_if(children_, [&](const auto& c) { return c.get() == child; });
  if (helpCommand_ == child) helpCommand_ = nullptr;
  // Recomputed from scratch because the removed child may have had the longest name.
  maxNameLen_ = 0;
  for (const auto& c : children_) maxNameLen_ = std::max(maxNameLen_, c->Name().size());
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

const Command* Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Sorts a copy by name; the stable sort keeps insertion order for equal names, and children_
  // itself is untouched.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::ContainsGroup(std::string_view id) const {
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.ID == id; });
}

void Command::SetHelpCommandGroupID(std::string id) {
  // Updates an existing help command and also stores the ID for one created later by
  // InitDefaultHelpCmd.
  if (helpCommand_) helpCommand_->GroupID = id;
  helpGroupID_ = std::move(id);
}

void Command::SetCompletionCommandGroupID(std::string id) { completionGroupID_ = std::move(id); }

std::unique_ptr<Command> Command::Clone() const { return CloneInto(nullptr); }

std::unique_ptr<Command> Command::CloneInto(Command* parent) const {
  auto c = std::make_unique<Command>();
  c->Use = Use;
  c->Short = Short;
  c->Long = Long;
  c->Example = Example;
  c->GroupID = GroupID;
  c->Deprecated = Deprecated;
  c->Aliases = Aliases;
  c->Hidden = Hidden;
  c->SilenceErrors = SilenceErrors;
  c->SilenceUsage = SilenceUsage;
  c->DisableFlagParsing = DisableFlagParsing;
  c->DisableFlagsInUseLine = DisableFlagsInUseLine;
  c->FlagParseOptions = FlagParseOptions;
  c->Args = Args;
  c->ValidArgs = ValidArgs;
  c->ValidArgsFunction = ValidArgsFunction;
  c->PersistentPreRunE = PersistentPreRunE;
  c->PreRunE = PreRunE;
  c->RunE = RunE;
  c->PostRunE = PostRunE;
  c->PersistentPostRunE = PersistentPostRunE;
  c->CompletionOpts = CompletionOpts;
  c->TraverseRunHooks = TraverseRunHooks;
  c->parent_ = parent;
  c->groups_ = groups_;
  c->helpGroupID_ = helpGroupID_;
  c->completionGroupID_ = completionGroupID_;
  c->maxNameLen_ = maxNameLen_;
  c->flags_.SortFlags = flags_.SortFlags;
  c->flags_.AddFlagSet(flags_);
  c->pflags_.AddFlagSet(pflags_);
  c->exclusive_ = exclusive_;
  c->together_ = together_;
  c->out_ = out_;
  c->err_ = err_;
  // Children are cloned recursively with the new copy as their parent. helpCommand_ is re-pointed
  // at the clone of the help child, so it does not refer into the source tree.
  for (const auto& child : children_) {
    auto copy = child->CloneInto(c.get());
    if (child.get() == helpCommand_) c->helpCommand_ = copy.get();
    c->children_.push_back(std::move(copy));
  }
  return c;
}

// ---------------------------------------------------------------- names

std::string Command::Name() const {
  // The name is the first space-separated word of Use, so "help [command]" gives "help"; a Use
  // without a space is returned whole.
  size_t sp = Use.find(' ');
  return sp == std::string::npos ? Use : Use.substr(0, sp);
}

std::string Command::CommandPath() const {
  // Builds the path root first, e.g. "app remote add".
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  // Uses the full Use, placeholders included, after the parent's path. " [flags]" is added only
  // when flags exist and Use does not already contain it.
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (DisableFlagsInUseLine) return line;
  // The const_cast is needed because HasAvailableFlags merges persistent flags into flags_.
  if (const_cast<Command*>(this)->HasAvailableFlags() && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Command::NameAndAliases() const {
  std::string s = Name();
  for (const auto& a : Aliases) s += ", " + a;
  return s;
}

bool Command::HasAlias(std::string_view s) const {
  return std::find(Aliases.begin(), Aliases.end(), s) != Aliases.end();
}

// Compares by pointer, so only the help command registered on the parent counts, not any child
// merely named "help".
bool Command::IsHelpCommand() const { return parent_ && parent_->helpCommand_ == this; }

bool Command::IsAvailableCommand() const {
  if (!Deprecated.empty() || Hidden) return false;
  // The help command is excluded here; UsageString still lists it through its own check.
  if (IsHelpCommand()) return false;
  // A group whose subcommands are all hidden is left out; one that has none
  // yet is still listed, so that help shows every group the tool has.
  return Runnable() || HasAvailableSubCommands() || !HasSubCommands();
}

size_t Command::NamePadding() const {
  // Pads to the widest sibling name with a minimum of 11: a widest sibling of 5 gives 11, one of
  // 14 gives 14.
  size_t n = parent_ ? parent_->maxNameLen_ : Name().size();
  return std::max<size_t>(n, 11);
}

// ---------------------------------------------------------------- flags

void Command::MergePersistentFlags() {
  // Adds this command's persistent flags, then each ancestor's, nearest first. Callers invoke it
  // before reading flags_ so that ancestors' flags are present.
  flags_.AddFlagSet(pflags_);
  for (Command* p = parent_; p; p = p->parent_) flags_.AddFlagSet(p->pflags_);
}

cli::Flag* Command::LookupFlag(std::string_view name) {
  // Looks without merging, so that a flag defined later may still shadow an
  // ancestor's persistent flag of the same name.
  if (cli::Flag* f = flags_.Lookup(name)) return f;
  // Starts at this command, so its own persistent flags are checked before any ancestor's.
  for (Command* c = this; c; c = c->parent_) {
    if (cli::Flag* f = c->pflags_.Lookup(name)) return f;
  }
  return nullptr;
}

FlagSet Command::InheritedFlags() {
  // Gathers the ancestors' persistent flags and drops every name that appears in LocalFlags, so a
  // local flag hides a same-named inherited one under "Global Flags".
  MergePersistentFlags();
  FlagSet parents;
  for (Command* p = parent_; p; p = p->parent_) parents.AddFlagSet(p->pflags_);
  FlagSet local = LocalFlags();
  FlagSet out;
  for (const auto& f : parents.Shared()) {
    if (!local.Has(f->Name)) out.AddFlag(f);
  }
  return out;
}

FlagSet Command::LocalFlags() {
  MergePersistentFlags();
  FlagSet parents;
  for (Command* p = parent_; p; p = p->parent_) parents.AddFlagSet(p->pflags_);
  FlagSet local;
  auto add = [&](const std::shared_ptr<cli::Flag>& f) {
    // A flag is local unless it is the very object found among the ancestors' persistent flags. A
    // distinct flag with the same name counts as local, and only the first of duplicate names is
    // kept.
    if (!local.Has(f->Name) && parents.Lookup(f->Name) != f.get()) local.AddFlag(f);
  };
  for (const auto& f : flags_.Shared()) add(f);
  for (const auto& f : pflags_.Shared()) add(f);
  return local;
}

bool Command::HasAvailableFlags() {
  MergePersistentFlags();
  return flags_.HasAvailableFlags();
}

Err Command::MarkFlagRequired(std::string_view name) { return flags_.MarkRequired(name); }

Err Command::MarkFlagFilename(std::string_view name, std::vector<std::string> extensions) {
  cli::Flag* f = LookupFlag(name);
  // Searches local flags, then the persistent flags of this command and its ancestors. An unknown
  // name is an error and creates nothing.
  if (!f) return NewError(Sprintf("flag %q does not exist", name));
  f->FileNames = true;
  f->FileExtensions = std::move(extensions);
  return {};
}

Err Command::MarkFlagDirname(std::string_view name) {
  cli::Flag* f = LookupFlag(name);
  if (!f) return NewError(Sprintf("flag %q does not exist", name));
  f->DirsOnly = true;
  return {};
}

// The groups are only recorded here and are checked by ValidateFlagGroups when Run executes.
void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) { exclusive_.push_back(std::move(names)); }
void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) { together_.push_back(std::move(names)); }

Err Command::ValidateRequiredFlags() {
  // Flags are not parsed in this mode, because ParseFlags returns early, so the checks are
  // skipped.
  if (DisableFlagParsing) return {};
  MergePersistentFlags();
  std::vector<std::string> missing;
  for (cli::Flag* f : flags_.All()) {
    if (f->Required && !f->Changed) missing.push_back(f->Name);
  }
  if (missing.empty()) return {};
  std::string names;
  // Missing {"a", "b"} produces: required flag(s) "a", "b" not set.
  for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
  return NewError("required flag(s) \"" + names + "\" not set");
}

namespace {
std::string JoinSpace(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s;
}
}  // namespace

Err Command::ValidateFlagGroups() {
  if (DisableFlagParsing) return {};
  MergePersistentFlags();
  // A group is checked only when every flag in it exists on the command.
  auto state = [&](const std::vector<std::string>& group, std::vector<std::string>& set,
                   std::vector<std::string>& unset) {
    // A group naming an unknown flag returns false and is skipped. Sorting keeps the error text
    // independent of declaration order.
    for (const auto& n : group) {
      cli::Flag* f = flags_.Lookup(n);
      if (!f) return false;
      (f->Changed ? set : unset).push_back(n);
    }
    std::sort(set.begin(), set.end());
    std::sort(unset.begin(), unset.end());
    return true;
  };
  for (const auto& g : together_) {
    std::vector<std::string> set, unset;
    // Fails only when some flags of the group are set and others are not: for group [user pass]
    // with only user set, the message says missing [pass].
    if (!state(g, set, unset) || set.empty() || unset.empty()) continue;
    return NewError("if any flags in the group [" + JoinSpace(g) + "] are set they must all be set; missing [" +
                    JoinSpace(unset) + "]");
  }
  for (const auto& g : exclusive_) {
    std::vector<std::string> set, unset;
    // Fails when two or more flags of the group are set. Together-groups are checked before
    // exclusive ones, and the first failing group is reported.
    if (!state(g, set, unset) || set.size() < 2) continue;
    return NewError("if any flags in the group [" + JoinSpace(g) + "] are set none of the others can be; [" +
                    JoinSpace(set) + "] were all set");
  }
  return {};
}

Err Command::ValidateArgs(const cli::Args& args) {
  // Without a validator, any positional words are accepted.
  if (!Args) return {};
  return Args(*this, args);
}

Err Command::ParseFlags(const cli::Args& args) {
  if (DisableFlagParsing) return {};
  MergePersistentFlags();
  // flags_ keeps the non-flag words, which Run reads back through flags_.Args().
  return flags_.Parse(args, FlagParseOptions);
}

// ---------------------------------------------------------------- streams

std::ostream& Command::OutOrStdout() const {
  // The nearest command with a stream set wins; otherwise std::cout is used.
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}

// ---------------------------------------------------------------- finding

std::pair<Command*, Err> Command::Find(const cli::Args& words, cli::Args* rest) {
  // Walks down one level per step and merges that level's persistent flags so its flag values are
  // skipped correctly. It then matches the first command word against a child's name or aliases,
  // removes that word and descends. With children remote and then add, {"remote", "-v", "add",
  // "x"} ends at add with rest {"-v", "x"}, assuming -v takes no value.
  Command* c = this;
  cli::Args a = words;
  // calledAs_ records the word actually typed, which is an alias when an alias matched.
  c->calledAs_ = c->Name();
  for (;;) {
    c->MergePersistentFlags();
    auto plain = StripFlags(a, c->flags_);
    if (plain.empty()) break;
    const std::string& next = plain[0];
    Command* found = nullptr;
    for (const auto& child : c->children_) {
      if (child->Name() == next || child->HasAlias(next)) {
        found = child.get();
        break;
      }
    }
    if (!found) break;
    a = ArgsMinusFirstX(a, next, c->flags_);
    found->calledAs_ = next;
    c = found;
  }
  // rest is filled even when an error is returned below.
  if (rest) *rest = a;
  if (!c->Args && c->HasSubCommands()) {
    // Words left over where a subcommand was expected: the root, and any
    // group that cannot run by itself, refuse them rather than showing help.
    auto plain = StripFlags(a, c->flags_);
    if (!plain.empty() && (!c->HasParent() || !c->Runnable())) {
      return {c, NewError(Sprintf("unknown command %q for %q", plain[0], c->CommandPath()))};
    }
  }
  return {c, {}};
}

// ---------------------------------------------------------------- running

bool Command::RootTraverses() const { return Root()->TraverseRunHooks; }

Err Command::Run(const cli::Args& a) {
  // The deprecation notice goes to the output stream, not the error stream, and does not stop the
  // run.
  if (!Deprecated.empty()) OutOrStdout() << "Command " << Quote(Name()) << " is deprecated, " << Deprecated << "\n";
  // The help flag must exist before parsing so that --help or -h is accepted.
  InitDefaultHelpFlag();
  if (Err e = ParseFlags(a)) return e;
  if (!DisableFlagParsing) {
    // Help is checked before Runnable and argument validation, so --help works even when the other
    // arguments are wrong.
    if (cli::Flag* h = flags_.Lookup("help"); h && h->Changed && h->Val->String() == "true") return ErrHelp;
  }
  if (!Runnable()) return ErrHelp;
  // With parsing disabled, the raw words, flags included, are passed on as positional arguments.
  cli::Args positional = DisableFlagParsing ? a : flags_.Args();
  if (Err e = ValidateArgs(positional)) return e;

  std::vector<Command*> chain;  // the command first, then its ancestors
  for (Command* p = this; p; p = p->parent_) chain.push_back(p);
  const bool all = RootTraverses();
  // When the root sets TraverseRunHooks, every persistent pre-run hook runs from the root down.
  // Each hook receives the executing command, not the command that owns the hook.
  if (all) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if ((*it)->PersistentPreRunE) {
        if (Err e = (*it)->PersistentPreRunE(*this, positional)) return e;
      }
    }
  } else {
    // Only the nearest persistent pre-run hook runs.
    auto nearest = std::find_if(chain.begin(), chain.end(), [](Command* p) { return bool(p->PersistentPreRunE); });
    if (nearest != chain.end()) {
      if (Err e = (*nearest)->PersistentPreRunE(*this, positional)) return e;
    }
  }
  if (PreRunE) {
    if (Err e = PreRunE(*this, positional)) return e;
  }
  // Required-flag and group checks come only after the pre-run hooks. Any error returned from this
  // point on skips the remaining hooks.
  if (Err e = ValidateRequiredFlags()) return e;
  if (Err e = ValidateFlagGroups()) return e;
  if (Err e = RunE(*this, positional)) return e;
  if (PostRunE) {
    if (Err e = PostRunE(*this, positional)) return e;
  }
  // Post hooks run from the command up to the root, the reverse of pre-run. Without traversal, the
  // loop stops after the first hook found.
  for (Command* p : chain) {
    if (p->PersistentPostRunE) {
      if (Err e = p->PersistentPostRunE(*this, positional)) return e;
      if (!all) break;
    }
  }
  return {};
}

Err Command::Execute() { return ExecuteC().second; }

std::pair<Command*, Err> Command::ExecuteC() {
  // Any command delegates to the root, so the search always starts at the top of the tree.
  if (parent_) return Root()->ExecuteC();
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  // When no words were set, an empty list is used.
  cli::Args words = args_.value_or(cli::Args{});
  cli::Args rest;
  auto [cmd, findErr] = Find(words, &rest);
  // The error message is controlled only by the root's SilenceErrors, and the command where the
  // search stopped is returned.
  if (findErr) {
    if (!SilenceErrors) {
      ErrOrStderr() << "Error: " << findErr.Message() << "\n";
      ErrOrStderr() << "Run '" << cmd->CommandPath() << " --help' for usage.\n";
    }
    return {cmd, findErr};
  }
  Err err = cmd->Run(rest);
  // A help request is answered by printing help and is not reported to the caller as an error.
  if (err == ErrHelp) {
    cmd->Help();
    return {cmd, {}};
  }
  if (err) {
    // Either the root's or the command's silence setting suppresses each message.
    if (!SilenceErrors && !cmd->SilenceErrors) ErrOrStderr() << "Error: " << err.Message() << "\n";
    if (!SilenceUsage && !cmd->SilenceUsage) ErrOrStderr() << cmd->UsageString() << "\n";
  }
  return {cmd, err};
}

// ---------------------------------------------------------------- help

void Command::InitDefaultHelpFlag() {
  // Merging first means a help flag inherited from an ancestor is found and not redefined. The
  // shorthand "h" is used only when it is free.
  MergePersistentFlags();
  if (flags_.Lookup("help")) return;
  std::string usage = Name().empty() ? "help for this command" : "help for " + Name();
  std::string shorthand = flags_.ShorthandLookup("h") ? "" : "h";
  flags_.BoolP("help", shorthand, false, usage);
}

void Command::InitDefaultHelpCmd() {
  // Only commands with children get a help command, and only once. A program's own "help" child
  // takes precedence.
  if (!HasSubCommands() || helpCommand_) return;
  for (const auto& c : children_) {
    if (c->Name() == "help") return;  // the program's own
  }
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  help->GroupID = helpGroupID_;
  // Completes the next subcommand name of the command reached through args, as "name\tshort"
  // entries.
  help->ValidArgsFunction = [](Command& c, const cli::Args& args, std::string_view toComplete) {
    Completions out;
    out.directive = CompNoFileComp;
    auto [target, err] = c.Root()->Find(args);
    if (err || !target) return out;
    for (Command* sub : target->Commands()) {
      if (sub->IsAvailableCommand() && sub->Name().starts_with(toComplete)) {
        out.items.push_back(sub->Name() + "\t" + sub->Short);
      }
    }
    return out;
  };
  help->RunE = [](Command& c, const cli::Args& args) -> Err {
    // Resolves the words from the root, so "app help remote add" shows help for add.
    auto [target, err] = c.Root()->Find(args);
    if (err || !target) {
      std::string topic = "[";
      // For args {"foo", "bar"}, the topic becomes "[`foo` `bar`]".
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
      c.OutOrStdout() << "Unknown help topic " << topic << "]\n";
      // Root usage goes to the root's error stream, and no error is returned.
      c.Root()->ErrOrStderr() << c.Root()->UsageString() << "\n";
      return {};
    }
    // Ensures the target's help flag exists so it appears in the Flags section.
    target->InitDefaultHelpFlag();
    target->Help();
    return {};
  };
  helpCommand_ = AddCommand(std::move(help));
}

std::string Command::UsageString() {
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  const bool subs = HasAvailableSubCommands();
  if (subs) s += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) s += "\n\nAliases:\n  " + NameAndAliases();
  if (!Example.empty()) s += "\n\nExamples:\n" + Example;
  if (subs) {
    auto cmds = Commands();
    auto line = [&](Command* c) { return "\n  " + Rpad(c->Name(), c->NamePadding()) + " " + c->Short; };
    // The help command is listed even though IsAvailableCommand excludes it.
    auto shown = [](Command* c) { return c->IsAvailableCommand() || c->IsHelpCommand(); };
    // Without groups, one list is shown. Otherwise each group is listed in the order of groups_,
    // followed by commands whose GroupID matches no group under "Additional Commands".
    if (groups_.empty()) {
      s += "\n\nAvailable Commands:";
      for (Command* c : cmds) {
        if (shown(c)) s += line(c);
      }
    } else {
      for (const Group& g : groups_) {
        s += "\n\n" + g.Title;
        for (Command* c : cmds) {
          if (c->GroupID == g.ID && shown(c)) s += line(c);
        }
      }
      bool ungrouped = std::any_of(cmds.begin(), cmds.end(),
                                   [&](Command* c) { return shown(c) && !ContainsGroup(c->GroupID); });
      if (ungrouped) {
        s += "\n\nAdditional Commands:";
        for (Command* c : cmds) {
          if (shown(c) && !ContainsGroup(c->GroupID)) s += line(c);
        }
      }
    }
  }
  // Local and inherited flags are computed separately so no flag is listed under both headings.
  if (FlagSet local = LocalFlags(); local.HasAvailableFlags()) {
    s += "\n\nFlags:\n" + TrimRightSpace(local.FlagUsages());
  }
  if (FlagSet inherited = InheritedFlags(); inherited.HasAvailableFlags()) {
    s += "\n\nGlobal Flags:\n" + TrimRightSpace(inherited.FlagUsages());
  }
  if (subs) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  s += "\n";
  return s;
}

std::string Command::HelpString() {
  std::string s;
  // Long takes precedence over Short.
  const std::string& text = Long.empty() ? Short : Long;
  if (!text.empty()) s += TrimRightSpace(text) + "\n\n";
  // A command that neither runs nor has subcommands shows only its text.
  if (Runnable() || HasSubCommands()) s += UsageString();
  return s;
}

void Command::Help() { OutOrStdout() << HelpString(); }

// ---------------------------------------------------------------- argument checks

PositionalArgs NoArgs() {
  return [](Command& c, const cli::Args& args) -> Err {
    // Reports the first extra word as an unknown command, the same wording Find uses.
    if (!args.empty()) return NewError(Sprintf("unknown command %q for %q", args[0], c.CommandPath()));
    return {};
  };
}

PositionalArgs ExactArgs(size_t n) {
  return [n](Command&, const cli::Args& args) -> Err {
    // With n = 1 and args {"a", "b"}, the message is "accepts 1 arg(s), received 2".
    if (args.size() != n) return NewError(Sprintf("accepts %d arg(s), received %d", n, args.size()));
    return {};
  };
}

}  // namespace qox::cli
