// Command-line flags: typed values, long names with optional one-letter
// shorthands, defaults, hidden and required marks, completion hints, and the
// parser for every usual form:
//   --name value   --name=value   -n value   -nvalue   -n=value
//   --bool   --bool=false   -abc (combined booleans)   --  (ends the flags)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::cli {

class Command;

// What a flag holds. Custom types implement the three members; Set receives
// each occurrence's text, Type names the value in help ("string", "uuid").
class Value {
 public:
  virtual ~Value() = default;
  virtual Err Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;
};

// Bits that tell the shell what to do with a list of completions.
enum ShellCompDirective : int {
  CompDefault = 0,
  CompError = 1,
  CompNoSpace = 2,
  CompNoFileComp = 4,
  CompFilterFileExt = 8,
  CompFilterDirs = 16,
  CompKeepOrder = 32,
};

// Candidates ("value" or "value\tdescription") and the directive.
struct Completions {
  std::vector<std::string> items;
  int directive = CompDefault;
};

// Completes the value of a flag or a positional argument.
using CompletionFunc =
    std::function<Completions(Command& cmd, const std::vector<std::string>& args, std::string_view toComplete)>;

struct Flag {
  std::string Name;
  std::string Shorthand;  // one character or empty
  std::string Usage;
  std::string DefValue;     // the value's text at registration
  std::string NoOptDefVal;  // the value taken when given without one ("true" for bools)
  std::shared_ptr<Value> Val;
  bool Changed = false;
  bool Hidden = false;
  bool Required = false;
  // Completion hints: file extensions to offer (without the dot), or
  // directories only; a function takes precedence over both.
  std::vector<std::string> FileExtensions;
  bool FileNames = false;
  bool DirsOnly = false;
  CompletionFunc Completion;

  // True when the default is the zero value of its type (not shown in help).
  bool DefaultIsZero() const;
};

struct ParseOptions {
  // Skip unknown flags instead of failing (an unknown flag's value, when it
  // stands as the next word, is skipped too).
  bool AllowUnknownFlags = false;
};

// An ordered set of flags. Flags are shared objects so that a command's
// persistent flags appear in its children's sets as the same flag.
class FlagSet {
 public:
  explicit FlagSet(std::string name = "") : name_(std::move(name)) {}

  // --- registration; the Var forms bind to the caller's variable, which is
  // set to the default first and must outlive the command.
  Flag* StringVarP(std::string* p, std::string name, std::string shorthand, std::string def, std::string usage);
  Flag* StringVar(std::string* p, std::string name, std::string def, std::string usage) {
    return StringVarP(p, std::move(name), "", std::move(def), std::move(usage));
  }
  Flag* BoolVarP(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag* BoolVar(bool* p, std::string name, bool def, std::string usage) {
    return BoolVarP(p, std::move(name), "", def, std::move(usage));
  }
  // One value per occurrence, kept whole (commas do not split).
  Flag* StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                        std::vector<std::string> def, std::string usage);
  Flag* StringArrayVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def,
                       std::string usage) {
    return StringArrayVarP(p, std::move(name), "", std::move(def), std::move(usage));
  }
  // Flags that own their storage; the pointer lives as long as the flag.
  std::string* StringP(std::string name, std::string shorthand, std::string def, std::string usage);
  std::string* String(std::string name, std::string def, std::string usage) {
    return StringP(std::move(name), "", std::move(def), std::move(usage));
  }
  bool* BoolP(std::string name, std::string shorthand, bool def, std::string usage);
  bool* Bool(std::string name, bool def, std::string usage) {
    return BoolP(std::move(name), "", def, std::move(usage));
  }
  int64_t* Int(std::string name, int64_t def, std::string usage);
  // A custom value owned by the caller (not deleted by the set).
  Flag* VarP(Value* value, std::string name, std::string shorthand, std::string usage);
  Flag* Var(Value* value, std::string name, std::string usage) {
    return VarP(value, std::move(name), "", std::move(usage));
  }
  Flag* VarP(std::shared_ptr<Value> value, std::string name, std::string shorthand, std::string usage);

  // Adds an existing flag object (shared); a flag whose name is taken is left out.
  void AddFlag(const std::shared_ptr<Flag>& flag);
  void AddFlagSet(const FlagSet& other);

  // --- lookup and values
  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }
  bool Changed(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;

  Err MarkHidden(std::string_view name);
  Err MarkRequired(std::string_view name);

  // Every flag, sorted by name (SortFlags) or in definition order.
  std::vector<Flag*> All() const;
  bool Empty() const { return flags_.empty(); }
  bool HasAvailableFlags() const;  // any flag not hidden
  bool SortFlags = true;

  // --- parsing
  Err Parse(const std::vector<std::string>& args, const ParseOptions& opts = {});
  // The positional arguments of the last parse, in order.
  const std::vector<std::string>& Args() const { return args_; }
  // How many positionals came before "--"; -1 when there was none.
  int ArgsLenAtDash() const { return argsLenAtDash_; }
  bool Parsed() const { return parsed_; }

  // The help listing: one line per visible flag, e.g.
  //   "  -o, --out string   Output format (default \"table\")"
  std::string FlagUsages() const;

  const std::vector<std::shared_ptr<Flag>>& Shared() const { return flags_; }

 private:
  Flag* Add(std::shared_ptr<Value> v, std::string name, std::string shorthand, std::string usage);
  Err SetFlag(Flag* f, std::string_view value);
  Err ParseLong(const std::string& s, size_t& i, const std::vector<std::string>& args, const ParseOptions& opts);
  Err ParseShort(const std::string& s, size_t& i, const std::vector<std::string>& args, const ParseOptions& opts);

  std::string name_;
  std::vector<std::shared_ptr<Flag>> flags_;
  std::map<std::string, Flag*, std::less<>> byName_;
  std::map<std::string, Flag*, std::less<>> byShort_;
  std::vector<std::string> args_;
  int argsLenAtDash_ = -1;
  bool parsed_ = false;
};

// The help text's placeholder for a flag's value ("string", "int", "" for a
// bool) and the usage text; a name in back quotes inside the usage text
// becomes the placeholder.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f);

}  // namespace qox::cli
