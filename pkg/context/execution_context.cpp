/*
 * Builds and prepares the run-wide context that every command receives. NewExecutionContext makes
 * the cancellable run context, the configuration store, a start-up logger, the usage event and the
 * crash channel. Init swaps in the run's logger, and Setup then runs its steps in a fixed order,
 * each feeding the next: the global configuration supplies the paths, host and token that the
 * plugin manager, the HTTP clients and the user-id lookup read. Every change to Logger or Spinner
 * is copied under watchMu_ for the watcher threads. PanicChannel carries at most one crash from
 * another task to whoever waits on it.
 */
#include "pkg/context/execution_context.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal/settings.h"
#include "pkg/config/store.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/logger.h"
#include "pkg/printf/printf.h"
#include "pkg/sentry/sentry.h"
#include "pkg/spinner/spinner.h"
#include "pkg/strutil/strutil.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/urls/urls.h"
#include "pkg/user/user.h"

namespace qox::context {

using interror::E;

namespace {

// "timeout" in whole seconds (text that is no whole number reads as 0). A
// number beyond kMaxTimeoutSeconds, or too large to be held at all, is refused.
Result<int64_t> ReadTimeout(const config::Store& store) {
  auto v = store.Get("timeout");
  // A missing key yields 0, which sets no limit.
  if (!v) return int64_t{0};
  int64_t n = v->ToInt();
  // The integer reading catches values that fit in int64_t but pass the limit, e.g. "2147483648"
  // gives 2147483648 > 2147483647 and is refused.
  bool tooLarge = n > kMaxTimeoutSeconds;
  // Text whose number overflows int64_t altogether is detected from the text itself rather than
  // from ToInt's result.
  if (!tooLarge && v->GetKind() == config::Value::Kind::String) {
    std::string_view text = *v->Val.AsString();
    // std::from_chars accepts no leading '+', so it is dropped first: "+99999999999999999999" is
    // then parsed as its digits alone.
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t ignored = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), ignored);
    // Refused only when the whole text is digits that overflow and it is not negative:
    // "99999999999999999999" is refused, "-99999999999999999999" is accepted, and
    // "99999999999999999999s" stops before the end and is not refused here.
    tooLarge = ec == std::errc::result_out_of_range && p == text.data() + text.size() && !text.starts_with('-');
  }
  if (tooLarge) {
    return Fail(Errorf("timeout %s is out of range: at most %d seconds", v->ToString(), kMaxTimeoutSeconds));
  }
  return n;
}

}  // namespace

// ---- PanicChannel ----

bool PanicChannel::TrySend(InternalPanic p) {
  {
    std::lock_guard lk(mu_);
    // The check and the store share one lock, so of two concurrent senders exactly one fills the
    // slot.
    if (slot_) return false;
    slot_ = std::move(p);
  }
  // Notified after the lock is dropped, so the woken receiver can take mu_ at once.
  cv_.notify_all();
  return true;
}

std::optional<InternalPanic> PanicChannel::Receive(const runctx::Context& ctx) {
  // Wake up when the context ends as well as when a crash arrives.
  uint64_t id = ctx.OnCancel([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  // A crash already in the slot is returned even when ctx is done; the loop waits only while the
  // slot is empty and the run goes on.
  std::unique_lock lk(mu_);
  while (!slot_ && !ctx.Done()) cv_.wait_for(lk, std::chrono::milliseconds(100));
  auto p = std::move(slot_);
  // Moving out of an optional leaves it engaged, so it is reset explicitly; otherwise every later
  // TrySend would return false.
  slot_.reset();
  lk.unlock();
  // The lock is released first because the callback being removed locks mu_ itself.
  ctx.RemoveOnCancel(id);
  return p;
}

// ---- construction ----

ExecutionContext::ExecutionContext(Streams s) : IO{*s.Stderr, *s.Stdout, *s.Stdin} {}

// Defined here, where telemetry.h is included, because destroying the unique_ptr to
// telemetry::CliEvent needs the complete type.
ExecutionContext::~ExecutionContext() = default;

std::unique_ptr<ExecutionContext> NewExecutionContext(const std::vector<std::string>& arguments, Streams streams) {
  (void)arguments;  // the program name at least; flags are parsed by the command tree
  std::unique_ptr<ExecutionContext> ec(new ExecutionContext(streams));

  // The cancel function is kept private, so only Cancel ends Context.
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  ec->Context = ctx;
  ec->cancelFunc_ = cancel;

  // The usage event logs plain JSON lines on standard error until Setup
  // gives it the run's logger.
  telemetry::Config tcfg{.Version = settings::kBuildVersion,
                         .Logger = log::GetLogger(false, true, &ec->IO.Stderr)};
  // With this prefix and AutomaticEnv a key such as "timeout" is also looked up as
  // TRELVO_QOX_TIMEOUT.
  ec->Settings.ConfigStore = std::make_shared<config::Store>();
  ec->Settings.ConfigStore->SetEnvPrefix("TRELVO_QOX");
  ec->Settings.ConfigStore->AutomaticEnv();
  ec->Logger = log::GetLogger(false, true, &ec->IO.Stderr);  // start-up logger: JSON lines, every level
  ec->Run.TelemetryEvent = std::make_unique<telemetry::CliEvent>(tcfg);
  ec->Run.TelemetryEvent->SetPlatform(std::string(telemetry::BuildOS()), std::string(telemetry::BuildArch()));
  ec->Run.TelemetryEvent->SetError(false, "");
  ec->Run.TelemetryEvent->AddPayload("cli_v3", true);
  // Only the real standard output can count as a terminal: any substituted stream, such as the
  // tests' string streams, leaves IsTerminal false.
  ec->IO.IsTerminal = streams.Stdout == &std::cout && isatty(STDOUT_FILENO) == 1;
  ec->Version = version::FromBuild();
  // Made before setupSpinner, which keeps a weak reference to it.
  ec->Run.PanicChan = std::make_shared<PanicChannel>();
  ec->Run.CmdStartTime = std::chrono::system_clock::now();
  ec->Run.TelemetryEvent->UpdateConfig([](telemetry::Config& c) { c.Version = settings::kBuildVersion; });
  // Watcher threads get the start-up logger and a null spinner until Init and Setup publish their
  // replacements.
  ec->publishForWatchers();
  return ec;
}

log::Logger ExecutionContext::WatcherLogger() const {
  std::lock_guard lk(watchMu_);
  return watchLogger_;
}

std::shared_ptr<spinner::Spinner> ExecutionContext::WatcherSpinner() const {
  std::lock_guard lk(watchMu_);
  return watchSpinner_;
}

void ExecutionContext::publishForWatchers() {
  std::lock_guard lk(watchMu_);
  watchLogger_ = Logger;
  watchSpinner_ = Spinner;
}

Err ExecutionContext::Init() {
  // Colours stay on in the console form (nothing turns them off).
  Logger = log::GetLogger(IO.IsTerminal, false, &IO.Stderr).WithLevel(log::Level::Info);
  publishForWatchers();
  return nullptr;
}

// ---- Setup and its steps ----

Err ExecutionContext::Setup() {
  // The error prefix names Init, not Setup; it is the outermost operation in the error's chain.
  const char* op = "cli.ExecutionContext.Init";
  // Dependency order: setupGlobalConfig fills the paths and GlobalConfig that the plugin,
  // HTTP-client and user-id steps read, and setupUserID needs the ZyvClient that SetupHttpClient
  // makes.
  setupSpinner();
  setupGodMode();
  setupLogger();
  if (Err e = context::setupGlobalConfig(ConfigRefs())) return E(op, Errorf("setting up global config failed: %w", e));
  // Built only after setupGlobalConfig has set GlobalConfigDir, e.g. HOME/.qox gives
  // HOME/.qox/last_update_check_at.
  Paths.LastUpdateCheckFile = fsutil::JoinClean(Paths.GlobalConfigDir, "last_update_check_at");
  setupExecutionId();
  if (Err e = SetupPlugins()) return E(op, Errorf("setting up plugin config failed: %w", e));
  if (Err e = SetupHttpClient()) return E(op, Errorf("creating http client failed: %w", e));
  setupUserID();
  return nullptr;
}

void ExecutionContext::setupSpinner() {
  // A second Setup keeps the spinner already made.
  if (Spinner) return;
  // A weak reference: the spinner's error hook does not keep the channel alive, and an error
  // arriving after the channel is gone is dropped.
  std::weak_ptr<PanicChannel> crashes = Run.PanicChan;
  auto s = std::make_shared<spinner::TerminalSpinner>(IO.Stderr, Context, IO.IsTerminal, [crashes](Err e) {
    if (auto ch = crashes.lock()) ch->TrySend(InternalPanic{.Message = e.Message(), .StackTrace = sentry::CurrentStack()});
  });
  // Log lines, results and children's output share the terminal with the
  // frames: none of them lands behind a frame.
  s->ShareTerminal(IO.Stdout);
  s->ShareTerminal(IO.Stderr);
  Spinner = std::move(s);
  publishForWatchers();
}

void ExecutionContext::setupGodMode() {
  const char* v = std::getenv("TRELVO_QOX_INTERNAL_GOD_MODE");
  // Case-sensitive after trimming: " true " enables it, "TRUE" and "1" do not; the flag is only
  // ever set, never cleared.
  if (v && strutil::TrimSpace(v) == "true") Settings.GodMode = true;
}

void ExecutionContext::setupLogger() {
  // Reset to info first, so a second Setup or an invalid level does not keep an earlier choice.
  log::SetGlobalLevel(log::Level::Info);
  Logger = Logger.WithLevel(log::Level::Info);
  publishForWatchers();
  if (!Settings.LogLevel.empty()) {
    auto level = log::ParseLevel(Settings.LogLevel);
    if (!level) {
      Logger.Error().Err(level.error()).Msg("error parsing log-level flag");
      // An unparsable level leaves info in force and returns before the usage event's logger is
      // replaced.
      return;
    }
    log::SetGlobalLevel(*level);
    Logger = Logger.WithLevel(*level);
    publishForWatchers();
  }
  Run.TelemetryEvent->UpdateConfig([&](telemetry::Config& c) { c.Logger = Logger; });
}

void ExecutionContext::setupExecutionId() {
  // Only a nil id is replaced, so a second Setup keeps the execution id; the usage event is
  // updated either way.
  if (Run.ID.IsNil()) {
    Run.ID = uuid::UUID::New();
    Logger.Debug().Msgf("execution id: %v", Run.ID.String());
  }
  Run.TelemetryEvent->UpdateConfig([&](telemetry::Config& c) { c.ExecutionID = Run.ID; });
}

Err ExecutionContext::SetupPlugins() {
  const char* op = "cli.ExecutionContext.SetupPlugins";
  std::string base = fsutil::JoinClean(Paths.GlobalConfigDir, "plugins");
  // A relative GlobalConfigDir is made absolute against the current working directory.
  if (!base.starts_with("/")) {
    auto abs = ToFullyQualifiedPath(base);
    if (!abs) return E(op, Errorf("cannot get absolute path: %w", abs.error()));
    base = *abs;
  }
  auto cfg = plugins::New(base);
  if (!cfg) return E(op, cfg.error());
  cfg->Logger = Logger;
  cfg->Repo.Logger = Logger;
  if (Settings.GlobalConfig && Settings.GlobalConfig->CLIEnvironment.value_or("") == "docker") cfg->Repo.DisableCloneOrUpdate = true;
  // Stored before Prepare, so a Prepare failure still leaves this manager in Clients.
  Clients.PluginsConfig = std::move(*cfg);
  if (Err e = Clients.PluginsConfig->Prepare()) return E(op, e);
  return nullptr;
}

std::string ExecutionContext::ControlPlaneHost() const {
  // An empty configured host counts as unset and falls back to the built-in host.
  if (Settings.GlobalConfig && Settings.GlobalConfig->ControlPlaneHost && !Settings.GlobalConfig->ControlPlaneHost->empty()) {
    return *Settings.GlobalConfig->ControlPlaneHost;
  }
  return settings::kControlPlaneHost;
}

Err ExecutionContext::SetupHttpClient() {
  // Applies only when neither the --timeout flag nor TRELVO_QOX_TIMEOUT gives a value; the flag
  // beats the environment.
  Settings.ConfigStore->SetDefault("timeout", config::Value(int64_t{100}));
  auto configured = ReadTimeout(*Settings.ConfigStore);
  // Returned unwrapped, since Setup adds its own prefix; timeout_ keeps its earlier value on
  // failure.
  if (!configured) return configured.error();
  timeout_ = *configured;
  // An empty value counts as no CA file.
  std::string caFile = Settings.ConfigStore->GetString("certificate-authority");
  bool skipVerify = Settings.ConfigStore->GetBool("insecure-skip-tls-verify");
  if (skipVerify) {
    Logger.Warn().Msgf("%s is set: server certificates are not verified", Settings.ConfigStore->EnvName("insecure-skip-tls-verify"));
  }
  std::string host = ControlPlaneHost();
  std::string pat = Settings.GlobalConfig ? Settings.GlobalConfig->PAT.value_or("") : "";

  auto zyv = httpclient::PrepareZyvHttpClient(pat, caFile, skipVerify, timeout_, Logger, host);
  if (!zyv) return zyv.error();
  auto noAuth = httpclient::BearerTokenClient("", caFile, skipVerify, timeout_, Logger);
  if (!noAuth) return noAuth.error();
  // Both clients are built before either is assigned, so a failure leaves the earlier clients, or
  // none, in place.
  Clients.HttpClient = *zyv;
  Clients.NoAuthHTTPClient = *noAuth;
  std::string endpoint = urls::GetControlPlaneAPIURL(host);
  Clients.ZyvClient = std::make_shared<gql::Client>(endpoint, "POST", Clients.HttpClient);

  // Copied, so the factories keep this value even if a later SetupHttpClient changes timeout_.
  int64_t timeout = timeout_;
  // The certificate settings are read when the client is made: the login
  // installs a store of its own.
  auto clientWith = [this, endpoint, host, timeout](auto prepare) {
    // The factory captures this and reads Settings.ConfigStore and Logger when called, so the
    // context must outlive it; endpoint, host and timeout are fixed copies.
    return [this, endpoint, host, timeout, prepare](const std::string& token) -> Result<std::shared_ptr<gql::Client>> {
      // Read on each call from whichever store is current: a missing CA file set after Setup makes
      // the next call fail.
      std::string ca = Settings.ConfigStore->GetString("certificate-authority");
      bool skip = Settings.ConfigStore->GetBool("insecure-skip-tls-verify");
      auto c = prepare(token, ca, skip, timeout, Logger, host);
      if (!c) return Fail(c.error());
      return std::make_shared<gql::Client>(endpoint, "POST", *c);
    };
  };
  Clients.CreateBearerTokenClient = clientWith(httpclient::BearerTokenClient);
  Clients.CreatePATClient = clientWith(httpclient::PrepareZyvHttpClient);
  return nullptr;
}

void ExecutionContext::setupUserID() {
  // Skipped without a configuration, with a blank token, or once an id is stored, so lookups stop
  // after one succeeds and is saved.
  if (!Settings.GlobalConfig || strutil::TrimSpace(Settings.GlobalConfig->PAT.value_or("")).empty() || Settings.GlobalConfig->UserID) return;
  auto u = user::GetUser(Context, *Clients.ZyvClient, Logger);
  if (!u) {
    // Debug level only: at info nothing is shown, and Setup still succeeds.
    Logger.Debug().Err(u.error()).Msg("Error fetching user");
    return;
  }
  if (Err e = SaveUserID(u->ID)) Logger.Debug().Err(e).Msg("Error saving user ID");
}

// ---- the rest ----

void ExecutionContext::Cancel() {
  if (cancelFunc_) cancelFunc_();
  // Blocks the caller for 500 ms even when no cancel function is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

bool ExecutionContext::IsLoggedIn() const {
  return Settings.GlobalConfig && Settings.GlobalConfig->PAT && !strutil::TrimSpace(*Settings.GlobalConfig->PAT).empty();
}

Result<std::string> ExecutionContext::GetCurrentWorkingDir() const { return fsutil::Getwd(); }

Result<std::string> ExecutionContext::ToFullyQualifiedPath(const std::string& path) const {
  // Absolute paths come back as given, not cleaned; relative ones are joined and cleaned, e.g.
  // "a/../b" in /w gives /w/b.
  if (path.starts_with("/")) return path;
  auto cwd = GetCurrentWorkingDir();
  if (!cwd) return Fail(cwd.error());
  return fsutil::JoinClean(*cwd, path);
}

context::GlobalConfigRefs ExecutionContext::ConfigRefs() {
  // The references point into this context's members, so the returned refs must not outlive it.
  return context::GlobalConfigRefs{Paths.GlobalConfigDir, Paths.GlobalConfigFile, Settings.GlobalConfig, Logger, *Run.TelemetryEvent};
}

Err ExecutionContext::Login(std::string_view token, const uuid::UUID& owner) {
  return context::Login(ConfigRefs(), token, owner);
}
Err ExecutionContext::SaveUserID(const uuid::UUID& id) { return context::SaveUserID(ConfigRefs(), id); }
Err ExecutionContext::Logout() { return context::Logout(ConfigRefs()); }

}  // namespace qox::context
