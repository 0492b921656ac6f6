/*
 * Implements the error record's rendering and chain queries. Stringify builds compact JSON by
 * hand, Redacted builds the same shape from redact pieces, and Builder::Finish turns the arguments
 * collected by E into a shared Error, first logging a wrong call to standard error. Ops,
 * GetLocation and GetKind walk the cause chain through As<Error> and stop at the first cause that
 * is not an Error. A process-wide atomic flag makes the version-error constructors return a
 * default Err while checks are disabled.
 */
#include "pkg/error/error.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "internal/settings.h"
#include "pkg/jsontext/jsontext.h"

namespace qox::interror {

// Only leading steps are removed, repeatedly, so "../../src/a.cc" becomes "src/a.cc"; a "../"
// later in the path stays.
std::string SourcePath(std::string_view file) {
  for (;;) {
    if (file.starts_with("./")) {
      file.remove_prefix(2);
    } else if (file.starts_with("../")) {
      file.remove_prefix(3);
    } else {
      return std::string(file);
    }
  }
}

std::string ErrLocation::String() const { return Sprintf("file: %v, line: %v", File, Line); }

std::vector<Err> Error::Causes() const {
  if (!err_) return {};
  return {err_};
}

std::string Error::Stringify(std::string (*messageFilter)(std::string_view)) const {
  std::string out = "{";
  // A comma is added only once something follows the opening brace, since each member before the
  // location may be absent.
  auto sep = [&] {
    if (out.size() > 1) out += ',';
  };
  if (!op_.empty()) {
    out += "\"op\":";
    jsontext::AppendQuoted(out, op_);
  }
  if (kind_ != Kind::NotSet) {
    sep();
    out += "\"kind\":" + std::to_string(static_cast<unsigned>(kind_));
  }
  if (err_) {
    std::string msg = err_.Message();
    if (messageFilter) msg = messageFilter(msg);
    // A message that is empty, or that the filter turns empty, leaves out the "err" member.
    if (!msg.empty()) {
      sep();
      out += "\"err\":";
      jsontext::AppendQuoted(out, msg);
    }
  }
  // The location object is always written, as {} when neither file nor line is known, so a
  // separator is needed here whenever any member came before.
  sep();
  out += "\"location\":{";
  bool any = false;
  if (!location_.File.empty()) {
    out += "\"file\":";
    jsontext::AppendQuoted(out, location_.File);
    any = true;
  }
  // A line of 0 counts as unknown and is left out.
  if (location_.Line != 0) {
    if (any) out += ',';
    out += "\"line\":" + std::to_string(location_.Line);
  }
  out += "}}";
  return out;
}

redact::Redacted Error::Redacted() const {
  using redact::Literal;
  std::vector<redact::Redacted> members;
  if (!op_.empty()) members.push_back(Literal("\"op\":") + redact::JSONQuoted(redact::RedactRaw(op_)));
  if (kind_ != Kind::NotSet) {
    members.push_back(Literal("\"kind\":") + redact::RedactRaw(std::to_string(static_cast<unsigned>(kind_))));
  }
  if (err_) {
    if (redact::Redacted msg = redact::RedactError(err_); !msg.Empty()) {
      members.push_back(Literal("\"err\":") + redact::JSONQuoted(msg));
    }
  }
  std::vector<redact::Redacted> location;
  if (!location_.File.empty()) location.push_back(Literal("\"file\":") + redact::JSONQuoted(redact::RedactRaw(location_.File)));
  if (location_.Line != 0) location.push_back(Literal("\"line\":") + redact::RedactRaw(std::to_string(location_.Line)));
  // Always present, as in Stringify, so both renderings have the same shape.
  members.push_back(Literal("\"location\":{") + redact::Join(location, Literal(",")) + Literal("}"));
  return Literal("{") + redact::Join(members, Literal(",")) + Literal("}");
}

namespace detail {
Err Builder::Finish() {
  // Set by the generic Builder::Add, for any argument type without an overload of its own.
  if (bad) {
    // The process's plain log line: a local date and time, then the text.
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    // Every argument, the accepted ones included, goes into one list, so the log line shows the
    // whole call.
    FmtArg list{.kind = FmtArg::Kind::List, .list = std::make_shared<std::vector<FmtArg>>(all), .type = "[]interface {}"};
    std::string line = stamp + FormatArgs("interror.E: bad call from %s:%d:%v: %v",
                                          {ToFmtArg(loc.File), ToFmtArg(loc.Line), ToFmtArg(op), list}) + "\n";
    // Through standard error's stream, as every log line goes: on a terminal
    // its buffer is shared with the spinner, which erases its frame first. One
    // write, so that the line is never mixed with another; a failed write
    // (the terminal gone) is not reported anywhere.
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
  }
  // The record is built even after a wrong call; an ignored argument changes neither err nor kind.
  return Err(std::make_shared<Error>(std::move(op), kind, std::move(err), std::move(loc)));
}
}  // namespace detail

std::vector<Op> Ops(const Err& err) {
  std::vector<Op> ops;
  const Error* rec = As<Error>(err);
  while (rec) {
    ops.push_back(rec->GetOp());
    // A cause that is not an Error ends the walk, so plain errors below it add no op.
    rec = As<Error>(rec->Cause());
  }
  return ops;
}

ErrLocation GetLocation(const Err& err) {
  const Error* rec = As<Error>(err);
  if (!rec) return {};
  while (const Error* next = As<Error>(rec->Cause())) rec = next;
  return rec->Location();
}

Kind GetKind(const Err& err) {
  const Error* rec = As<Error>(err);
  while (rec) {
    // Outer kinds win: an outer NotSet record over an inner Network one gives Network.
    if (rec->GetKind() != Kind::NotSet) return rec->GetKind();
    rec = As<Error>(rec->Cause());
  }
  // Also the result for a default Err or a chain in which no kind is set.
  return Kind::Other;
}

namespace {
// Atomic, so the checks can be switched from another thread than the one building the errors.
std::atomic<bool> versionChecksDisabled{false};
}

std::string UnsupportedVersionError::Message() const {
  // The project form leaves the kind out; UnsupportedProjectVersion passes an empty one.
  if (isTrelvoYaml_) return Sprintf("Project version %q is unsupported", version_);
  return Sprintf("Version %q for %q is unsupported", version_, kind_);
}

void UnsupportedVersionError::HelpMessage(std::ostream& w) const {
  w << "Your project directory seems to be outdated. QOX CLI versions v2.x only work with projects with config "
       "version v3. \n"
    << "Check this guide to know about the changes and the steps to upgrade your project:\n"
    << settings::kUpgradeGuideURL << "\n";
}

Err UnsupportedVersion(std::string kind, std::string version) {
  if (versionChecksDisabled) return {};
  return Err(std::make_shared<UnsupportedVersionError>(std::move(kind), std::move(version), false));
}

Err UnsupportedProjectVersion(std::string version) {
  if (versionChecksDisabled) return {};
  return Err(std::make_shared<UnsupportedVersionError>("", std::move(version), true));
}

void DisableVersionChecks() { versionChecksDisabled = true; }
void EnableVersionChecks() { versionChecksDisabled = false; }

}  // namespace qox::interror
