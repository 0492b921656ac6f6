// Child processes. ShellCommand and Command prepare a Cmd: program, argument
// vector, environment, working directory and streams, bound to the run's
// cancellation context. The caller attaches streams and runs it; cancelling
// the context ends the child.
//
//   auto cmd = exec::ShellCommand(ctx, line, {exec::WithPWD(dir), exec::WithEnvVars(vars),
//                                             exec::WithLogEvent(logger.Debug())});
//   if (!cmd) return cmd.error();
//   cmd->Stdout = exec::Output::ToStream(writer.Stream());
//   if (Err err = cmd->Run()) ...
//
// Programs start through posix_spawn with an argument vector; nothing goes
// through a shell except the line given to ShellCommand, which runs as
// `/bin/sh -c LINE` with LINE as one argument.
//
// Process groups: a child leads a process group of its own, and ending it
// signals that group, so that what a script started in the background ends
// with it (also when only qox is sent TERM or INT, as a supervisor does). Two
// kinds of children stay in qox's own group instead, as the members of a
// shell's job do: one given our standard input, output or error (a plugin)
// and any child started while qox holds its terminal's foreground. Those share
// the terminal with us: ^C and ^Z reach them directly, prompts that open
// /dev/tty work, and ending them signals the child and every process below
// it, found through /proc (never the group: other members of our group, such
// as the `tee` of a pipeline, are not ours), together with the orphans of our
// group handed to us (process::AdoptOrphans), so that what it started ends
// with it also when qox alone is signalled. A child in a
// group of its own must not need the terminal: one that reads it or changes
// its modes is stopped by the terminal, until the run is cancelled.
// Cmd::OwnProcessGroup asks for a group of its own in every case.
//
// Only what qox started is ended: its children and what descends from them
// in their session. A process qox came with (a sidecar its wrapper started
// before exec'ing it) is not, nor one that started a session of its own (a
// daemon, a browser its opener started), nor what runs below that. Processes
// found through /proc are signalled through a pidfd checked against what was
// read, never by a pid that may have been reused.
//
// Signals: a child starts with none blocked and each at its default action,
// except a SIGHUP that qox itself was started with ignored (under nohup),
// which stays ignored.
#pragma once

#include <chrono>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/runctx/runctx.h"

namespace qox::exec {

// Where a child's standard input comes from.
struct Input {
  enum class Kind { Null, Fd, Text };
  Kind kind = Kind::Null;
  int fd = -1;
  std::string text;

  // The null device (the default).
  static Input Null() { return {}; }
  // A descriptor of ours, e.g. 0 to share the terminal.
  static Input Fd(int fd) { return {.kind = Kind::Fd, .fd = fd}; }
  static Input Text(std::string text) { return {.kind = Kind::Text, .text = std::move(text)}; }
};

// Where a child's standard output or error goes.
struct Output {
  enum class Kind { Null, Fd, Stream };
  Kind kind = Kind::Null;
  int fd = -1;
  std::ostream* stream = nullptr;

  static Output Null() { return {}; }
  static Output Fd(int fd) { return {.kind = Kind::Fd, .fd = fd}; }
  // Copied into the stream as it arrives (through a pipe).
  static Output ToStream(std::ostream& out) { return {.kind = Kind::Stream, .stream = &out}; }
};

// How a child ended, as an error: "exit status N" or "signal: NAME".
class ExitError final : public ErrorBase {
 public:
  explicit ExitError(int status) : status_(status) {}
  std::string Message() const override;

 private:
  int status_;
};

// How long Cmd::HoldKill may hold a KILL back in all, unless the command
// says otherwise.
inline constexpr std::chrono::seconds kHoldKillLimit{60};

class Cmd {
 public:
  // The program: a path with "/" is used as it is (relative to Dir when
  // relative); a bare name is looked up on the PATH of Env at Start.
  std::string Path;
  // The whole argument vector, Args[0] included.
  std::vector<std::string> Args;
  // "NAME=value" entries. When a name occurs more than once the child sees
  // only the last one.
  std::vector<std::string> Env;
  // The working directory; empty: ours.
  std::string Dir;
  exec::Input Stdin;
  exec::Output Stdout;
  exec::Output Stderr;
  // The command line String() shows (in logs) instead of Path and the
  // arguments, when not empty: for a caller that renders its values itself
  // (redact::RedactCommandLine with its quoting).
  redact::Redacted Display;
  // Leads a process group of its own even while we hold the terminal, so
  // that the terminal's ^C does not reach it: for work that must finish after
  // an interrupt (removing a container). Its streams must not be the terminal.
  bool OwnProcessGroup = false;
  // Descriptors of ours that the child gets as 3, 4, ... in this order (every
  // other one above 2 is closed in the child): a channel of its own to us.
  std::vector<int> ExtraFiles;
  // Asked once a cancellation's grace has passed with the child still
  // running, and at each poll after: while it returns true, the KILL waits,
  // and once it no longer does, the child has a grace again to end. For a
  // child inside work that a KILL would leave half done (the metadata tool
  // putting a set of files in place); the predicate bounds the wait (for
  // example, while the child reports progress). Called on the thread that
  // ends the child. Until such an ending is over, the interrupt's way out
  // waits for it as for a process::PendingCleanup.
  std::function<bool()> HoldKill;
  // How long HoldKill may hold the KILL back in all, from the first time it
  // held it: a child that keeps reporting progress forever must not keep an
  // interrupted run from ending.
  std::chrono::milliseconds HoldKillLimit = kHoldKillLimit;
  // Called once, on the thread that ends the child, when HoldKillLimit is
  // reached and the KILL goes out after all: for the line that says so.
  std::function<void()> OnHoldKillLimit;

  Cmd();
  Cmd(Cmd&&) noexcept;
  Cmd& operator=(Cmd&&) noexcept;
  ~Cmd();

  // Starts the child. Fails at once, starting nothing, when the context is
  // already cancelled.
  Err Start();
  // Waits for the child and for its output to be copied; the child's failure
  // is an ExitError, and a child whose end was lost (reaped by someone else)
  // is an error too, never a success. A cancelled context (or a passed deadline) ends the child
  // and what it started: TERM, then KILL after a grace of 2 seconds for what
  // is still running (see HoldKill); Wait then returns without waiting for processes that
  // left the child's process group and still hold the output open.
  Err Wait();
  Err Run();
  // Runs the command and returns its standard output.
  Result<std::string> Output();

  // The program and arguments as one line for the log and the usage event
  // (redact::RedactCommandLine): each redacted raw before they are joined, and
  // read as a command line, so that a secret option's value given as the
  // next word is hidden too.
  redact::Redacted String() const;
  const runctx::Context& Context() const { return ctx_; }

 private:
  friend Result<Cmd> Prepare(const runctx::Context& ctx, std::string path, std::vector<std::string> args,
                             const std::vector<std::function<Err(Cmd&)>>& options);
  struct Running;
  runctx::Context ctx_;
  std::unique_ptr<Running> running_;
};

// Changes a command before it starts; the first error stops preparation.
using Option = std::function<Err(Cmd&)>;

// `/bin/sh -c LINE`, with our whole environment.
Result<Cmd> ShellCommand(const runctx::Context& ctx, const std::string& line, const std::vector<Option>& options = {});
// program with args (not including the program itself), with our whole
// environment.
Result<Cmd> Command(const runctx::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                    const std::vector<Option>& options = {});

// Appends "NAME=value" entries after the inherited ones; a later entry of a
// name wins.
Option WithEnvVars(std::vector<std::string> entries);
// Runs the child in dir, cleaned lexically.
Option WithPWD(std::string dir);
// Puts <configDir>/plugins/store/<name>/<version> (absolute) first on PATH.
// Fails with "error adding Trelvo CLI plugin dir to path: %w".
Option WithPluginDirInPath(std::string configDir, std::string name, std::string version);
// Puts dir (absolute) first on PATH. Fails with "error adding dir to path: %w".
Option WithDirectoryInPath(std::string dir);
// Writes "Executing the command" on the event with "Env vars" (names with
// "[REDACTED]" values), "Command" and "Dir". Place it last.
Option WithLogEvent(log::Event event);
// Whether the option is one made by WithLogEvent (code that applies options
// to a scratch command, only to learn the environment they set, leaves it out).
bool IsLogEvent(const Option& option);

// Ends the processes handed to us as orphans (process::AdoptOrphans) and
// what they started, as far as they are still in our session: TERM, then
// KILL after the grace for what is still running, waiting at most that long.
// The process calls it on its way out of an interrupted run. Does nothing
// when the process adopts none, and reads /proc only while it has a child.
void EndAdoptedOrphans();

// Reaps the orphans handed to us that have ended, and every other child of
// ours that Start did not start (one the process came with), each by its
// pid; never one that Start started, which its Wait reaps, however long
// that waits for the child's output. The process calls it each time a
// child ends (SIGCHLD), and Wait after reaping its own. Does nothing when
// the process adopts none.
void ReapAdoptedOrphans();

// Notes the children the process came with (a sidecar its wrapper started
// before exec'ing it): never ended as orphans. The process calls it once at
// its start, after process::AdoptOrphans and before any child starts or a
// signal can end the run; Start calls it too, for a process that did not.
void NoteInheritedChildren();

// Waits until every child that a cancellation is ending has ended or been
// killed, at most limit; true when none is left. The process calls it before
// it exits on an interrupt, so that the KILL after the grace is not lost.
bool WaitForTerminations(std::chrono::milliseconds limit);

// The entry "PATH=<dir>:<our PATH>" (just "PATH=<dir>" when ours is empty, so
// that the working directory never joins the search path).
std::string AddDirToPath(const std::string& dir);

// Looks up a program on a search path the way Start does: a name with "/" is
// taken as it is; empty and relative entries of path are skipped. Fails with
// `exec: "NAME": executable file not found in $PATH`.
Result<std::string> LookPath(const std::string& name, const std::string& path);

}  // namespace qox::exec
