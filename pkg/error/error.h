// The program-wide error record: every failing step names itself (Op), may
// classify the failure (Kind), carries its cause and records where it was made.
#pragma once

#include <cstdint>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/redact.h"

namespace qox::interror {

// The name of a failing step, e.g. "cli.ExecutionContext.Init" or
// "command: qox version.RunE".
using Op = std::string;

enum class Kind : uint16_t {
  NotSet = 0,
  Other = 1,
  Internal = 2,
  TrelvoServerAPI = 3,
  BadInput = 4,
  Network = 5,
};

struct ErrLocation {
  std::string File;  // relative to the repository (see SourcePath)
  int Line = 0;
  std::string String() const;
};

class Error final : public ErrorBase {
 public:
  Error(Op op, Kind kind, Err err, ErrLocation loc)
      : op_(std::move(op)), kind_(kind), err_(std::move(err)), location_(std::move(loc)) {}
  // The cause's message; empty without a cause.
  std::string Message() const override { return err_ ? err_.Message() : std::string(); }
  std::vector<Err> Causes() const override;

  const Op& GetOp() const { return op_; }
  Kind GetKind() const { return kind_; }
  const Err& Cause() const { return err_; }
  const ErrLocation& Location() const { return location_; }
  // Compact JSON {"op","kind","err","location":{"file","line"}}; empty members
  // left out except the location object. The message goes through
  // messageFilter, when given, as raw text before it is encoded (the usage
  // event's redaction: once encoded, "&" is "\u0026" and a query's secret
  // is no longer found).
  std::string Stringify(std::string (*messageFilter)(std::string_view) = nullptr) const;
  // The same JSON as the usage event shows it: the message redacted once
  // where it is raw (redact::RedactError), then encoded; the op and the
  // location, names of the program's own, redacted as well.
  redact::Redacted Redacted() const;

 private:
  Op op_;
  Kind kind_;
  Err err_;
  ErrLocation location_;
};

// An Op together with the place that named it, so that E records its caller.
struct OpAt {
  Op op;
  std::source_location where;
  OpAt(const char* o, std::source_location w = std::source_location::current()) : op(o), where(w) {}
  OpAt(std::string o, std::source_location w = std::source_location::current()) : op(std::move(o)), where(w) {}
  OpAt(std::string_view o, std::source_location w = std::source_location::current()) : op(o), where(w) {}
};

namespace detail {
struct Builder {
  Op op;
  ErrLocation loc;
  Kind kind = Kind::NotSet;
  Err err;
  std::vector<FmtArg> all;
  bool bad = false;

  void Add(std::nullptr_t) { all.push_back(ToFmtArg(nullptr)); }
  void Add(const Err& e) {
    all.push_back(ToFmtArg(e));
    if (e) err = e;
  }
  void Add(Kind k) {
    all.push_back(ToFmtArg(static_cast<unsigned>(k)));
    kind = k;
  }
  void Add(std::string_view s) {
    all.push_back(ToFmtArg(s));
    err = NewError(std::string(s));
  }
  void Add(const std::string& s) { Add(std::string_view(s)); }
  void Add(const char* s) { Add(std::string_view(s ? s : "")); }
  // A text written in the program, a string literal: a cause of its own
  // text (NewError of a literal).
  template <size_t N>
  void AddOwn(const char (&s)[N]) {
    all.push_back(ToFmtArg(s));
    err = NewError(s);
  }
  template <class T>
  void Add(const T& v) {
    if constexpr (requires { ToFmtArg(v); }) {
      all.push_back(ToFmtArg(v));
    } else {
      all.push_back(FmtArg{.kind = FmtArg::Kind::Str, .str = "?", .type = "?"});
    }
    bad = true;
  }
  Err Finish();
};

// An argument of E: a string literal (a const character array) is the
// program's own text; an array that is not const may be filled at run
// time.
template <class T>
void Pass(Builder& b, const T& v) {
  b.Add(v);
}
template <size_t N>
void Pass(Builder& b, const char (&s)[N]) {
  b.AddOwn(s);
}
template <size_t N>
void Pass(Builder& b, char (&s)[N]) {
  b.Add(std::string_view(s));
}
}  // namespace detail

// A source file's path as the build recorded it, relative to the repository:
// the build maps the absolute source directory away, and leading "./" and
// "../" steps (a build directory inside the repository, reached through a
// relative path) are dropped.
std::string SourcePath(std::string_view file);

// Builds a record from an Op and further arguments: a text becomes the cause
// (a plain error with that message), an error becomes the cause, a Kind sets
// the kind, an absent value is skipped. Any other argument is a wrong call: one
// line is written on standard error and the argument is ignored.
template <class... A>
Err E(OpAt op, A&&... args) {
  detail::Builder b{.op = std::move(op.op),
                    .loc = ErrLocation{SourcePath(op.where.file_name()), static_cast<int>(op.where.line())}};
  (detail::Pass(b, args), ...);
  return b.Finish();
}

// The ops of every record down the chain, outermost first.
std::vector<Op> Ops(const Err& err);
// File and line of the innermost record of the chain.
ErrLocation GetLocation(const Err& err);
// The first non-zero kind down the chain, or Other.
Kind GetKind(const Err& err);

// A project or document written for a version the tool does not support.
class UnsupportedVersionError final : public ErrorBase {
 public:
  UnsupportedVersionError(std::string kind, std::string version, bool isTrelvoYaml)
      : kind_(std::move(kind)), version_(std::move(version)), isTrelvoYaml_(isTrelvoYaml) {}
  std::string Message() const override;
  // Writes the outdated-project text and a line break.
  void HelpMessage(std::ostream& w) const;
  const std::string& DocumentKind() const { return kind_; }
  const std::string& Version() const { return version_; }
  bool IsTrelvoYaml() const { return isTrelvoYaml_; }

 private:
  std::string kind_;
  std::string version_;
  bool isTrelvoYaml_;
};

// None while version checks are disabled.
Err UnsupportedVersion(std::string kind, std::string version);
Err UnsupportedProjectVersion(std::string version);
void DisableVersionChecks();
void EnableVersionChecks();

}  // namespace qox::interror
