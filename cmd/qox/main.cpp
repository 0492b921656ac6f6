// qox: build, run and deploy a GraphQL API project from the terminal.
//
// Start-up: crash reporting, the execution context, the signal, crash and panic
// watchers, the optional change of directory, then one command; every way
// the process ends is decided here or in the watchers.
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string_view>
#include <thread>

#include "commands/root.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/exec/exec.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/plugins/paths/paths.h"
#include "pkg/process/process.h"
#include "pkg/sentry/sentry.h"
#include "pkg/settings/settings.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/version/version.h"
#ifdef QOX_TEST_HOOKS
#include "pkg/connector/init.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/tree.h"
#include "pkg/fsutil/write.h"
#include "pkg/hints/hints.h"
#endif

namespace {

using qox::context::ExecutionContext;

ExecutionContext* gContext = nullptr;

void StopSpinner(const std::shared_ptr<qox::spinner::Spinner>& s) {
  if (s && s->Active()) s->Stop();
}

// ---- crashes ----
//
// A crash (a fatal signal, an uncaught exception, a crash of another task)
// is handed to the crash watcher, a thread of its own that reports it and
// ends the process with status 1. The thread that crashed may hold any lock
// (the heap's, the logger's): the signal handler therefore only records the
// signal and its stack's addresses and wakes the watcher through a pipe, and
// an alarm set at the first crash ends the process with status 1 after a few
// seconds whether the report went out or not.
namespace crash {

constexpr unsigned kDeadlineSeconds = 5;
constexpr int kMaxFrames = 64;

int gWake[2] = {-1, -1};
std::atomic<bool> gClaimed{false};
std::atomic<int> gSignal{0};
void* gFrames[kMaxFrames];
std::atomic<int> gFrameCount{0};
// The value and stack of a crash outside a signal handler, set by the thread
// that claimed the crash before it wakes the watcher.
qox::sentry::CrashValue gValue;
std::string gStack;
std::atomic<bool> gHanded{false};

void OnDeadline(int) { ::_exit(1); }

// Makes this crash the one reported and starts the deadline; a later crash
// (another thread, or the report itself failing) waits for the end.
void Claim() {
  if (gClaimed.exchange(true)) {
    for (;;) ::pause();
  }
  ::alarm(kDeadlineSeconds);
}

void Wake() {
  char c = 'c';
  while (::write(gWake[1], &c, 1) < 0 && errno == EINTR) {
  }
}

// Async-signal-safe only: no allocation, no lock.
void OnFatalSignal(int sig) {
  Claim();
  gFrameCount.store(::backtrace(gFrames, kMaxFrames));
  gSignal.store(sig);
  Wake();
  for (;;) ::pause();
}

// From a thread that can still run ordinary code (not a signal handler).
[[noreturn]] void Hand(qox::sentry::CrashValue value, std::string stack) {
  Claim();
  gValue = std::move(value);
  gStack = std::move(stack);
  gHanded.store(true, std::memory_order_release);
  Wake();
  for (;;) ::pause();
}

[[noreturn]] void OnTerminate() {
  qox::sentry::CrashValue value{.text = "terminate called without an active exception"};
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      value = {.text = e.what(), .isError = true};
    } catch (...) {
      value = {.text = "unknown exception"};
    }
  }
  Hand(std::move(value), qox::sentry::CurrentStack());
}

// Reports the crash and ends the process with status 1.
[[noreturn]] void Report(const qox::sentry::CrashValue& value, const std::string& stack) {
  if (!gContext) qox::process::Exit(1);
  ExecutionContext& ec = *gContext;
  qox::log::Logger logger = ec.WatcherLogger();
  ec.Cancel();
  StopSpinner(ec.WatcherSpinner());
  qox::cmdprompter::RestoreTerminal();
  qox::sentry::CrashScope scope{.command = ec.Run.TelemetryEvent->Command(),
                                .logger = logger,
                                .err = &ec.IO.Stderr,
                                .buildVersion = qox::version::BuildVersion};
  scope.projectName = ec.Run.TelemetryEvent->PayloadString("project_name");
  qox::sentry::SendAlertToSentry(&scope, value, stack);  // waits at most 2 seconds
  ec.Context.Wait();
  logger.Fatal().Msg("QOX CLI had a problem and crashed. We have received a crash report and are working on the fix");
  qox::process::Exit(1);  // only reached if the fatal line did not end the process
}

void Watcher() {
  char c;
  while (::read(gWake[0], &c, 1) != 1) {
    if (errno != EINTR) return;
  }
  if (int sig = gSignal.load()) {
    std::string stack;
    int n = gFrameCount.load();
    if (char** names = ::backtrace_symbols(gFrames, n)) {
      for (int i = 0; i < n; ++i) stack += std::string(names[i]) + "\n";
      std::free(names);
    }
    Report({.text = std::string("signal: ") + strsignal(sig)}, stack);
  }
  if (gHanded.load(std::memory_order_acquire)) Report(gValue, gStack);
}

void PanicWatcher(ExecutionContext& ec) {
  auto panic = ec.Run.PanicChan->Receive(qox::runctx::Background());
  if (panic) Hand({.text = panic->Message}, panic->StackTrace);
}

// Sets up the watchers and handlers: before the first command runs.
void Install(ExecutionContext& ec) {
  if (::pipe2(gWake, O_CLOEXEC) != 0) return;  // no crash reports; the defaults apply
  void* prime[1];
  ::backtrace(prime, 1);  // loads the unwinder now, not in a signal handler
  struct sigaction deadline {};
  deadline.sa_handler = OnDeadline;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  std::thread(Watcher).detach();
  std::thread(PanicWatcher, std::ref(ec)).detach();

  std::set_terminate(OnTerminate);
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace crash

// Waits for the first interrupt, terminate or hang-up signal (or a closed
// output pipe, process::OutputClosed) and ends the run.
void SignalWatcher(ExecutionContext& ec, sigset_t set) {
  qox::process::BecomeSignalWatcher();
  std::chrono::milliseconds cleanupLimit = qox::process::kCleanupLimit;
#ifdef QOX_TEST_HOOKS
  // Test builds only: TRELVO_QOX_TEST_CLEANUP_LIMIT=N gives up on a cleanup
  // that has not moved on for N ms.
  if (const char* ms = std::getenv("TRELVO_QOX_TEST_CLEANUP_LIMIT"); ms && std::atoi(ms) > 0) {
    cleanupLimit = std::chrono::milliseconds(std::atoi(ms));
  }
#endif
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;
  qox::process::MarkInterrupted();
  // A closed output pipe ends the run as a hang-up does, without a line of
  // its own (the reader is gone); with nothing being written to take back,
  // the process then ends as any program cut off by its reader does.
  const bool outputCut = qox::process::OutputWasClosed();
  const bool takingBack = qox::process::TakingBack() || qox::process::OutputClosedWhileCleaning();
  qox::fsutil::RemovePendingTempFiles();  // the main thread may be writing a file
  // The interrupt's line starts a line of its own: no spinner frame, a
  // prompt's open line ended and the cursor it hid shown again.
  StopSpinner(ec.WatcherSpinner());
  qox::cmdprompter::EndPromptDrawing();
  auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - ec.Run.CmdStartTime);
  ec.Run.TelemetryEvent->AddPayload("time-taken", took.count());
  ec.Run.TelemetryEvent->Beam();
  if (!outputCut) ec.WatcherLogger().Info().Msg("Process interrupted. Terminating gracefully...");
  ec.Cancel();
  // Children are being ended (TERM, then KILL after a grace): see it through.
  qox::exec::WaitForTerminations(std::chrono::seconds(3));
  // The command's thread removes what it started (a container) on a context
  // of its own, or takes back what it wrote: wait for that too, as long as
  // it moves on.
  qox::process::WaitForCleanups(cleanupLimit);
  // What the children started and left behind when they ended.
  qox::exec::EndAdoptedOrphans();
  StopSpinner(ec.WatcherSpinner());  // one the command's thread started meanwhile
  qox::cmdprompter::RestoreTerminal();
  ec.Context.Wait();
  if (outputCut && !takingBack) qox::process::ExitBrokenPipe();
  qox::process::Exit(1);
}

// Reaps the orphans handed to qox as they end: each end is a SIGCHLD.
void OrphanReaper(sigset_t set) {
  for (int sig = 0; sigwait(&set, &sig) == 0;) qox::exec::ReapAdoptedOrphans();
}

#ifdef QOX_TEST_HOOKS
// Test builds only: TRELVO_QOX_TEST_PLANT puts a fault the sanitizers find
// on the way out of a failed command, so that the tests' runner can be shown
// to fail the tests that reach it: "ubsan" (a signed overflow), "asan" (a
// read past a heap block).
void PlantedFault() {
  const char* kind = std::getenv("TRELVO_QOX_TEST_PLANT");
  if (kind == nullptr) return;
  if (std::string_view(kind) == "ubsan") {
    volatile int big = INT_MAX;
    big = big + 1;
  } else if (std::string_view(kind) == "asan") {
    char* bytes = new char[8]();
    volatile size_t past = 8;
    volatile char read = bytes[past];
    (void)read;
    delete[] bytes;
  }
}

// Test builds only: TRELVO_QOX_TEST_CRASH forces a crash of the named kind:
// "exception", "signal", "internal" (a crash of another task),
// "signal-logger-busy" (while another thread is stuck inside the logger, its
// lock held, on a standard error that takes nothing) and "signal-in-malloc"
// (delivered to a thread busy allocating).
class StuckBuf final : public std::streambuf {
 public:
  std::atomic<bool> entered{false};

 protected:
  int_type overflow(int_type) override { return Stick(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return Stick(); }

 private:
  int Stick() {
    entered = true;
    for (;;) ::pause();
  }
};

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ForcedCrash(ExecutionContext& ec) {
  const char* kind = std::getenv("TRELVO_QOX_TEST_CRASH");
  if (!kind) return;
  std::string k = kind;
  if (k == "exception") throw std::runtime_error("forced crash");
  if (k == "signal") raise(SIGSEGV);
  if (k == "internal") {
    ec.Run.PanicChan->TrySend({.Message = "forced crash in a task", .StackTrace = "task stack"});
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
  if (k == "signal-logger-busy") {
    static StuckBuf stuck;
    ec.IO.Stderr.rdbuf(&stuck);
    std::thread([&ec] { ec.WatcherLogger().Error().Msg("a line that never leaves"); }).detach();
    WaitFor(stuck.entered);
    raise(SIGSEGV);
  }
  if (k == "signal-in-malloc") {
    static std::atomic<bool> busy{false};
    std::thread allocator([] {
      for (size_t i = 0;; ++i) {
        void* p = std::malloc(16 + i % 4096);
        busy = true;
        std::free(p);
      }
    });
    WaitFor(busy);
    pthread_kill(allocator.native_handle(), SIGSEGV);
    allocator.join();
  }
}

// Test builds only: TRELVO_QOX_TEST_PAUSE_CONNECTOR_INIT=FILE stops
// `connector init` once it has written the env file and the connector's
// files, after writing the process id to FILE, until the run is cancelled.
void PauseConnectorInit() {
  const char* file = std::getenv("TRELVO_QOX_TEST_PAUSE_CONNECTOR_INIT");
  if (!file || !*file) return;
  qox::connector::detail::afterConnectorFiles = [path = std::string(file)](const qox::runctx::Context& ctx) {
    (void)qox::fsutil::WriteFileAtomic(path, std::to_string(::getpid()));
    ctx.Wait();
  };
}

// Test builds only: TRELVO_QOX_TEST_PAUSE_RENAME=FILE stops the run before
// each rename of pkg/fsutil/tree.h (a file swapped in, a path put aside),
// after writing the process id to FILE, until the run is cancelled; then the
// rename is made.
void PauseBeforeRename(ExecutionContext& ec) {
  const char* file = std::getenv("TRELVO_QOX_TEST_PAUSE_RENAME");
  if (!file || !*file) return;
  qox::fsutil::detail::beforeTreeRename = [&ec, path = std::string(file)](const std::string&, const std::string&) {
    (void)qox::fsutil::WriteFileAtomic(path, std::to_string(::getpid()));
    ec.Context.Wait();
  };
}

// Test builds only: TRELVO_QOX_TEST_PAUSE_BEFORE_HINT=FILE stops the run
// before each hint, after writing the process id to FILE, until the run is
// cancelled; then the hint is written (or not).
void PauseBeforeHint(ExecutionContext& ec) {
  const char* file = std::getenv("TRELVO_QOX_TEST_PAUSE_BEFORE_HINT");
  if (!file || !*file) return;
  qox::hints::detail::beforeHint = [&ec, path = std::string(file)] {
    (void)qox::fsutil::WriteFileAtomic(path, std::to_string(::getpid()));
    ec.Context.Wait();
  };
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::system_clock::now();
  qox::log::SetExitFunc([](int code) { qox::process::Exit(code); });
  // Every child inherits this environment and may print it: its secrets are
  // hidden like those of env files.
  qox::redact::RegisterEnvironment();

  qox::sentry::ClientOptions crashOpts{
      .Dsn = qox::settings::Setting("CRASH_REPORT_DSN", qox::settings::kCrashReportDSN),
      .Release = qox::version::BuildVersion,
      .Tags = {{"os", std::string(qox::telemetry::BuildOS())},
               {"arch", std::string(qox::telemetry::BuildArch())},
               {"type", qox::settings::GetCLIType()}},
      .AttachStacktrace = true};
  if (qox::Err e = qox::sentry::Init(crashOpts)) {
    qox::log::Logger::Startup().Debug().Err(e).Msg("sentry.Init");
  }

  // Interrupt, terminate and hang-up are taken by the watcher alone: block
  // them before any thread starts (children get a clean mask back).
  const sigset_t signals = qox::process::BlockEndingSignals();

  // Once an interrupt ends the run, the command's thread prints nothing more
  // (a line about a failure the interrupt caused, a browser that did not
  // open because its opener was ended): the interrupt's line is the run's
  // last but for warnings, what was undone and children's output.
  static qox::process::UntilInterrupted stdoutBuf(std::cout.rdbuf());
  std::cout.rdbuf(&stdoutBuf);
  static qox::process::UntilInterrupted stderrBuf(std::cerr.rdbuf());
  std::cerr.rdbuf(&stderrBuf);

  // What a child starts stays below qox when the child ends first, so that
  // ending the run reaches it; reaped as it ends.
  const sigset_t orphans = qox::process::AdoptOrphans();
  // The children qox came with (a wrapper's sidecar, through exec) are not
  // its to end: known before any signal can end the run.
  if (qox::process::AdoptsOrphans()) qox::exec::NoteInheritedChildren();

  std::vector<std::string> args(argv, argv + argc);
  auto ec = qox::context::NewExecutionContext(args);
  ec->Run.CmdStartTime = start;
  gContext = ec.get();

  std::thread(SignalWatcher, std::ref(*ec), signals).detach();
  if (qox::process::AdoptsOrphans()) std::thread(OrphanReaper, orphans).detach();
  crash::Install(*ec);

  if (const char* dir = std::getenv("TRELVO_QOX_PROJECT_DIRECTORY"); dir && *dir) {
    if (::chdir(dir) != 0) {
      qox::Err e = qox::PathErr("chdir", dir, errno);
      ec->Logger.Error().Msg(qox::Sprintf("Failed to change directory to TRELVO_QOX_PROJECT_DIRECTORY %q: %v", dir, e));
      qox::process::Exit(1);
    }
    ec->Logger.Debug().Msg(qox::Sprintf("Changed directory to TRELVO_QOX_PROJECT_DIRECTORY %q", dir));
  }

#ifdef QOX_TEST_HOOKS
  ForcedCrash(*ec);
  PauseConnectorInit();
  qox::fsutil::detail::PauseWhenStaged();
  qox::fsutil::detail::SlowDisk();
  PauseBeforeHint(*ec);
  PauseBeforeRename(*ec);
  // TRELVO_QOX_TEST_PLUGIN_DOWNLOADS: a plugin download area made at once.
  if (std::getenv("TRELVO_QOX_TEST_PLUGIN_DOWNLOADS")) {
    static qox::plugins::paths::Paths downloads("/");
    (void)downloads.DownloadPath();
  }
#endif

  qox::Err err = qox::commands::Execute(*ec, args);
  // After an interrupt the watcher ends the run with its own line: the error
  // the command came back with (a cancelled request, a refused write) is
  // the interrupt's doing and is not reported as a failure of its own.
  if (err && qox::process::Interrupted()) qox::process::Exit(1);
  if (err) {
    if (const auto* uv = qox::As<qox::interror::UnsupportedVersionError>(err)) {
      ec->IO.Stderr << "\n";
      uv->HelpMessage(ec->IO.Stderr);
      ec->IO.Stderr.flush();
    }
    ec->Logger.Error().Msg(qox::redact::RedactError(err));
    ec->Cancel();
    ec->Context.Wait();
    StopSpinner(ec->Spinner);
#ifdef QOX_TEST_HOOKS
    PlantedFault();
#endif
    qox::process::Exit(1);
  }
  ec->Cancel();
  ec->Context.Wait();
  qox::sentry::Flush(std::chrono::seconds(2));
  qox::process::Exit(0);
}
