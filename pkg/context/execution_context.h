// The run-wide state every command receives, in the parts commands use: the
// standard streams (IO), what the user chose (Settings: flags, configuration
// store, global configuration), the clients of the control plane and the
// plugin manager (Clients), the global configuration's files (Paths) and the
// run itself (Run: execution id, start time, usage event, printed hints,
// crash channel); beside them the cancellable run context, the logger, the
// spinner and the version record. A command's options take the parts it uses.
//
//   auto ec = context::NewExecutionContext(args);        // at start-up
//   ec->Init();                                          // console or JSON logger at info
//   if (Err e = ec->Setup()) ...                         // before any command runs
//   auto [resp, err] = gql::GetUser(ec->Context, *ec->Clients.ZyvClient);
//   ec->Cancel();                                        // cancels, then waits 500 ms
//
// Setup may run again on the same context: it keeps the spinner, the paths
// and the execution id, reads the global configuration anew when none is
// held, and rebuilds the plugin manager and every client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/context/global_config.h"
#include "pkg/errs/errs.h"
#include "pkg/hints/hints.h"
#include "pkg/log/log.h"
#include "pkg/plugins/plugins.h"
#include "pkg/output/format.h"
#include "pkg/runctx/runctx.h"
#include "pkg/uuid/uuid.h"
#include "pkg/version/version.h"

// What the context holds through a pointer: a file that uses one of these
// includes its header ("pkg/config/store.h", "pkg/gql/client.h",
// "pkg/spinner/spinner.h", "pkg/telemetry/telemetry.h", "pkg/httpclient/httpc.h").
namespace qox::config {
class Store;
}  // namespace qox::config
namespace qox::gql {
class Client;
}  // namespace qox::gql
namespace qox::spinner {
class Spinner;
}  // namespace qox::spinner
namespace qox::telemetry {
class CliEvent;
}  // namespace qox::telemetry
namespace qox::httpclient {
class HttpClient;
}  // namespace qox::httpclient

namespace qox::context {

// A crash of another task, handed to start-up's crash handler.
struct InternalPanic {
  std::string Message;     // the crash value
  std::string StackTrace;  // the stack of the task that crashed
};

// The crash channel: room for one InternalPanic. Sending never blocks; a
// second crash while one waits is dropped (the first ends the run anyway).
class PanicChannel {
 public:
  // false when the channel already holds one.
  bool TrySend(InternalPanic p);
  // Waits for a crash until ctx is done; none when it ended first.
  std::optional<InternalPanic> Receive(const runctx::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<InternalPanic> slot_;
};

// The standard streams a context works on (tests pass string streams).
struct Streams {
  std::ostream* Stdout = &std::cout;
  std::ostream* Stderr = &std::cerr;
  std::istream* Stdin = &std::cin;
};

// The run's standard streams (tests pass string streams).
struct IOStreams {
  std::ostream& Stderr;
  std::ostream& Stdout;
  std::istream& Stdin;
  bool IsTerminal = false;  // standard output is a terminal
};

// What the user chose for the run: the root's flags, the configuration store
// and the global configuration in force.
struct RunSettings {
  // Environment prefix "TRELVO_QOX" with automatic lookup; the root's
  // --timeout flag is bound to its key "timeout". The login command may
  // install a store of its own.
  std::shared_ptr<config::Store> ConfigStore;
  std::string LogLevel;                // --log-level
  output::Format OutPutFormat;         // --out ("table" unless given)
  bool NoPrompt = false;               // --no-prompt
  bool GodMode = false;                // TRELVO_QOX_INTERNAL_GOD_MODE is "true"
  // The configuration in force; none before Setup and while a login drops it.
  std::optional<context::GlobalConfig> GlobalConfig;
};

// What the run talks to: the control plane's clients (made by
// SetupHttpClient) and the plugin manager (made by SetupPlugins).
struct RunClients {
  // Sends the personal access token to the control plane (and only there).
  std::shared_ptr<httpclient::HttpClient> HttpClient;
  // The same transport settings, no credentials and no client headers.
  std::shared_ptr<httpclient::HttpClient> NoAuthHTTPClient;
  // Posts to the control-plane host followed by "/v1/graphql" over HttpClient.
  std::shared_ptr<gql::Client> ZyvClient;
  // A control-plane GraphQL client that authenticates with the given bearer
  // token, or the client constructor's error.
  std::function<Result<std::shared_ptr<gql::Client>>(const std::string& token)> CreateBearerTokenClient;
  // The same with a personal access token, sent as ZyvClient sends the
  // stored one: for checking a token before it is stored.
  std::function<Result<std::shared_ptr<gql::Client>>(const std::string& pat)> CreatePATClient;
  std::optional<plugins::Config> PluginsConfig;
};

// The files of the user's global configuration (set by Setup).
struct ConfigPaths {
  std::string GlobalConfigDir;
  std::string GlobalConfigFile;
  std::string LastUpdateCheckFile;
};

// The run itself: its identifier, start, usage event, the hints it printed
// and the channel of crashes of other tasks.
struct RunRecord {
  // The execution identifier; the nil UUID until Setup.
  uuid::UUID ID;
  std::chrono::system_clock::time_point CmdStartTime;
  // The usage event; its settings (version text, execution id, disabled
  // switch, logger) are read and changed through GetConfig/UpdateConfig.
  std::unique_ptr<telemetry::CliEvent> TelemetryEvent;
  // The hints this run has printed (each at most once).
  hints::PrintedHints Hints;
  std::shared_ptr<PanicChannel> PanicChan;
};

class ExecutionContext {
 public:
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;
  ~ExecutionContext();

  IOStreams IO;
  RunSettings Settings;
  RunClients Clients;
  ConfigPaths Paths;
  RunRecord Run;

  // Cancelled by Cancel; child processes, HTTP calls and the spinner watch it.
  runctx::Context Context;
  log::Logger Logger;
  // None until Setup.
  std::shared_ptr<spinner::Spinner> Spinner;
  version::Version Version;

  // The logger and spinner for the watcher threads (signals, crashes): copies
  // taken under a lock each time start-up changes Logger or Spinner, which
  // only the command's thread reads directly.
  log::Logger WatcherLogger() const;
  std::shared_ptr<spinner::Spinner> WatcherSpinner() const;

  // Always succeeds.
  Err Init();
  Err Setup();
  // Cancels Context, then waits 500 ms so that what watches it can stop.
  void Cancel();
  // The stored token is present and not blank.
  bool IsLoggedIn() const;
  // An absolute path as it is; otherwise the working directory joined with it.
  Result<std::string> ToFullyQualifiedPath(const std::string& path) const;
  Result<std::string> GetCurrentWorkingDir() const;
  Err SetupPlugins();
  Err SetupHttpClient();

  // The global configuration's stores (see global_config.h).
  Err Login(std::string_view token, const uuid::UUID& owner);
  Err SaveUserID(const uuid::UUID& id);
  Err Logout();
  context::GlobalConfigRefs ConfigRefs();

  // The control-plane host in force (the configuration's control_plane_host).
  std::string ControlPlaneHost() const;

 private:
  friend std::unique_ptr<ExecutionContext> NewExecutionContext(const std::vector<std::string>& arguments,
                                                               Streams streams);
  explicit ExecutionContext(Streams streams);

  void setupSpinner();
  void setupGodMode();
  void setupLogger();
  void setupExecutionId();
  void setupUserID();

  void publishForWatchers();

  std::function<void()> cancelFunc_;
  mutable std::mutex watchMu_;
  log::Logger watchLogger_;
  std::shared_ptr<spinner::Spinner> watchSpinner_;
  int64_t timeout_ = 100;  // the request timeout read by SetupHttpClient
};

// The largest request timeout, in seconds (about 68 years): "timeout" beyond
// it, from the flag or the environment, is refused by SetupHttpClient, since
// the clients' deadlines could no longer be represented. Zero and less set no
// limit.
inline constexpr int64_t kMaxTimeoutSeconds = 2147483647;

// The one context of a process, made at start-up from the process arguments.
std::unique_ptr<ExecutionContext> NewExecutionContext(const std::vector<std::string>& arguments,
                                                      Streams streams = {});

}  // namespace qox::context
