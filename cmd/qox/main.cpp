// qox: build, run and deploy a GraphQL API project from the terminal.
//
// Start-up: crash reporting, the execution context, the signal and panic
// watchers, the optional change of directory, then one command; every way
// the process ends is decided here or in the watchers.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "commands/root.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/log/log.h"
#include "pkg/process/process.h"
#include "pkg/sentry/sentry.h"
#include "pkg/settings/settings.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/utils/cmdprompter/cmdprompter.h"
#include "pkg/version/version.h"

namespace {

using qox::context::ExecutionContext;

ExecutionContext* gContext = nullptr;
std::atomic<bool> gCrashing{false};

void StopSpinner(ExecutionContext& ec) {
  if (auto s = ec.Spinner; s && s->Active()) s->Stop();
}

// The crash handler: reports the crash and ends the process with status 1.
[[noreturn]] void panicRecoverer(const qox::sentry::CrashValue& value, const std::string& stack) {
  if (gCrashing.exchange(true) || !gContext) qox::process::Exit(1);
  ExecutionContext& ec = *gContext;
  ec.Cancel();
  StopSpinner(ec);
  qox::cmdprompter::RestoreTerminal();
  qox::sentry::CrashScope scope{.command = ec.TelemetryEvent->Command(),
                                .logger = ec.Logger,
                                .err = &ec.Stderr,
                                .buildVersion = qox::version::BuildVersion};
  auto payload = ec.TelemetryEvent->Payload();
  if (payload.contains("project_name") && payload["project_name"].is_string()) {
    scope.projectName = payload["project_name"].get<std::string>();
  }
  qox::sentry::SendAlertToSentry(&scope, value, stack);
  ec.Context.Wait();
  ec.Logger.Fatal().Msg("QOX CLI had a problem and crashed. We have received a crash report and are working on the fix");
  qox::process::Exit(1);  // only reached if the fatal line did not end the process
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
  panicRecoverer(value, qox::sentry::CurrentStack());
}

void OnFatalSignal(int sig) {
  panicRecoverer({.text = std::string("signal: ") + strsignal(sig)}, qox::sentry::CurrentStack());
}

void InstallCrashHandlers() {
  std::set_terminate(OnTerminate);
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// Waits for the first interrupt or terminate signal and ends the run.
void SignalWatcher(ExecutionContext& ec, sigset_t set) {
  qox::process::BecomeSignalWatcher();
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;
  qox::process::MarkInterrupted();
  auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - ec.CmdStartTime);
  ec.TelemetryEvent->AddPayload("time-taken", took.count());
  ec.TelemetryEvent->Beam();
  ec.Logger.Info().Msg("Process interrupted. Terminating gracefully...");
  ec.Cancel();
  StopSpinner(ec);
  qox::cmdprompter::RestoreTerminal();
  ec.Context.Wait();
  qox::process::Exit(1);
}

void PanicWatcher(ExecutionContext& ec) {
  auto panic = ec.PanicChan->Receive(qox::runctx::Background());
  if (panic) panicRecoverer({.text = panic->Message}, panic->StackTrace);
}

#ifdef QOX_TEST_HOOKS
// Test builds only: TRELVO_QOX_TEST_CRASH forces a crash of the named kind.
void ForcedCrash(ExecutionContext& ec) {
  const char* kind = std::getenv("TRELVO_QOX_TEST_CRASH");
  if (!kind) return;
  std::string k = kind;
  if (k == "exception") throw std::runtime_error("forced crash");
  if (k == "signal") raise(SIGSEGV);
  if (k == "internal") {
    ec.PanicChan->TrySend({.Message = "forced crash in a task", .StackTrace = "task stack"});
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::system_clock::now();
  qox::log::SetExitFunc([](int code) { qox::process::Exit(code); });

  qox::sentry::ClientOptions crashOpts{
      .Dsn = qox::settings::Setting("CRASH_REPORT_DSN", qox::settings::kCrashReportDSN),
      .Release = qox::version::BuildVersion,
      .Tags = {{"os", std::string(qox::telemetry::BuildOS())},
               {"arch", std::string(qox::telemetry::BuildArch())},
               {"type", qox::context::GetCLIType()}},
      .AttachStacktrace = true};
  if (qox::Err e = qox::sentry::Init(crashOpts)) {
    qox::log::Logger::Startup().Debug().Err(e).Msg("sentry.Init");
  }

  // Interrupt and terminate are taken by the watcher alone: block them before
  // any thread starts (children get a clean mask back).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<std::string> args(argv, argv + argc);
  auto ec = qox::context::NewExecutionContext(args);
  ec->CmdStartTime = start;
  gContext = ec.get();

  std::thread(SignalWatcher, std::ref(*ec), signals).detach();
  InstallCrashHandlers();
  std::thread(PanicWatcher, std::ref(*ec)).detach();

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
#endif

  qox::Err err = qox::commands::Execute(*ec, args);
  if (err) {
    if (const auto* uv = qox::As<qox::interror::UnsupportedVersionError>(err)) {
      ec->Stderr << "\n";
      uv->HelpMessage(ec->Stderr);
      ec->Stderr.flush();
    }
    ec->Logger.Error().Msg(err.Message());
    ec->Cancel();
    ec->Context.Wait();
    StopSpinner(*ec);
    qox::process::Exit(1);
  }
  ec->Cancel();
  ec->Context.Wait();
  qox::sentry::Flush(std::chrono::seconds(2));
  qox::process::Exit(0);
}
