/*
 * Keeps the user's configuration file in a private directory. GlobalConfig::read decodes the flat
 * YAML into optional fields and gathers every type mismatch before failing. Encode and write turn
 * the record back into YAML, written atomically and readable by the owner only, and validateKeys
 * fills in missing keys. setupGlobalConfig creates the directory, creates or completes the file
 * under its lock, then calls readGlobalConfig, which layers environment, file and defaults through
 * a config::Store into the held record and the usage event. Login, SaveUserID and Logout read,
 * change and write the file under the same lock, so setupGlobalConfig or a set GlobalConfigFile
 * must come first.
 */
#include "pkg/context/global_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/settings.h"
#include "pkg/config/store.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/redact.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/utf8/utf8.h"

namespace qox::context {

namespace fs = std::filesystem;
using interror::E;

namespace {

// Directories get 0700 and files 0600, both subject to the process umask at creation.
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// Pairs an errno value with the operation name and the path; callers pass either errno or a fixed
// code such as ENOTDIR.
Err ErrnoError(std::string_view op, const fs::path& p, int err) { return PathErr(std::string(op), p.string(), err); }

// Creates the directory and its missing parents, each readable and writable
// by the owner only.
Err MakePrivateDirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks up from dir, collecting each path that does not exist yet, innermost first; the reverse
  // walk below creates them outermost first, so each mkdir finds its parent already made.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so without this stop a nonexistent root would be pushed forever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because the directory may appear between the check and the mkdir; any
    // other errno fails with that path. Example: for /t/home/.qox with only /t present, it makes
    // /t/home, then /t/home/.qox.
    if (mkdir(it->c_str(), kDirMode) != 0 && errno != EEXIST) return ErrnoError("mkdir", *it, errno);
  }
  // Catches a path that already existed as a non-directory, which the first loop skipped because
  // it exists.
  if (!fs::is_directory(dir, ec)) return ErrnoError("mkdir", dir, ENOTDIR);
  return {};
}

// An unset variable and an empty one both give an empty string, so callers treat the two alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Returns the YAML core tag for a decoded value's kind, used only to word mismatch messages; Int
// and Uint share !!int.
std::string YAMLTag(const config::Value& v) {
  switch (v.GetKind()) {
    case config::Value::Kind::Null:
      return "!!null";
    case config::Value::Kind::Bool:
      return "!!bool";
    case config::Value::Kind::Int:
    case config::Value::Kind::Uint:
      return "!!int";
    case config::Value::Kind::Float:
      return "!!float";
    case config::Value::Kind::String:
      return "!!str";
    case config::Value::Kind::List:
      return "!!seq";
    case config::Value::Kind::Map:
      return "!!map";
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return "!!str";
}

// Gives debug text for an optional field: "<nil>" when absent, true or false for a bool, a string
// as itself, and any other type (the UUIDs) through its String().
template <class T>
std::string Show(const std::optional<T>& v) {
  if (!v) return "<nil>";
  if constexpr (std::is_same_v<T, bool>) {
    return *v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else {
    return v->String();
  }
}

}  // namespace

// ---- the record ----

Err GlobalConfig::read(const fs::path& path) {
  // The file is read and decoded in full before any field changes. The record is built in a local
  // and moved into *this only when no key failed, so a failed read leaves this object as it was.
  auto text = fsutil::ReadDocument(path.string());
  if (!text) return E("cli.GlobalConfig.read", Errorf("read file: %w", text.error()));
  auto entries = config::DecodeFlatYAML(*text);
  if (!entries) return E("cli.GlobalConfig.read", Errorf("parse file %w", entries.error()));

  GlobalConfig rec;
  std::vector<std::string> problems;
  auto mismatch = [&](const config::Value& v, std::string_view into) {
    std::string got = v.IsCollection() ? YAMLTag(v) : Sprintf("%s `%s`", YAMLTag(v), v.Text);
    problems.push_back(Sprintf("line %d: cannot unmarshal %s into %s", v.Line, got, std::string(into)));
  };
  // Every entry is checked before anything is reported, so one error message lists all bad lines,
  // in the order the entries come.
  for (const auto& [key, v] : *entries) {
    if (v.IsNull()) continue;  // a null leaves the field absent
    // A UUID key must hold a string that UUID::Parse accepts; a parse failure is recorded as the
    // line number plus the parser's message.
    auto asUUID = [&](std::optional<qox::uuid::UUID>& field) {
      if (v.GetKind() != config::Value::Kind::String) return mismatch(v, "uuid.UUID");
      auto id = qox::uuid::UUID::Parse(v.Text);
      if (!id) return problems.push_back(Sprintf("line %d: %s", v.Line, id.error().Message()));
      field = *id;
    };
    // Only a YAML bool is accepted; a string such as yes is recorded as a mismatch and is not
    // converted.
    auto asBool = [&](std::optional<bool>& field) {
      if (v.GetKind() != config::Value::Kind::Bool) return mismatch(v, "bool");
      field = *v.Val.AsBool();
    };
    // Any scalar is taken by its source text, so a number or bool under a text key is stored as
    // that text.
    auto asText = [&](std::optional<std::string>& field) {
      if (v.IsCollection()) return mismatch(v, "string");
      field = v.Text;
    };
    // Unknown keys are skipped, and because Encode writes only known fields, they are dropped
    // whenever the record is written back.
    if (key == "uuid") {
      asUUID(rec.UUID);
    } else if (key == "user_id") {
      asUUID(rec.UserID);
    } else if (key == "enable_telemetry") {
      asBool(rec.EnableTelemetry);
    } else if (key == "show_update_notification") {
      asBool(rec.ShowUpdateNotification);
    } else if (key == "cli_environment") {
      asText(rec.CLIEnvironment);
    } else if (key == "pat") {
      asText(rec.PAT);
    } else if (key == "control_plane_host") {
      asText(rec.ControlPlaneHost);
    } else if (key == "console_host") {
      asText(rec.ConsoleHost);
    } else if (key == "oauth_host") {
      asText(rec.OAuthHost);
    } else if (key == "oauth_client_id") {
      asText(rec.OAuthClientID);
    } else if (key == "connector_definition_bucket") {
      asText(rec.ConnectorDefinitionBucket);
    } else if (key == "otel_endpoint") {
      asText(rec.OtelEndpoint);
    }
  }
  if (!problems.empty()) {
    std::string msg = "yaml: unmarshal errors:";
    for (const auto& p : problems) msg += "\n  " + p;
    return E("cli.GlobalConfig.read", Errorf("parse file %w", NewError(msg)));
  }
  *this = std::move(rec);
  return {};
}

// Keys come out in a fixed order. uuid, user_id, show_update_notification, cli_environment and pat
// always appear, as null when absent. enable_telemetry and the endpoint overrides appear only when
// set, so a missing one keeps falling back to SetGlobalConfigDefaults when read.
Result<std::string> GlobalConfig::Encode() const {
  config::Entries e;
  auto text = [](const std::optional<std::string>& v) { return v ? config::Value(*v) : config::Value(); };
  auto id = [](const std::optional<qox::uuid::UUID>& v) { return v ? config::Value(v->String()) : config::Value(); };
  auto flag = [](const std::optional<bool>& v) { return v ? config::Value(*v) : config::Value(); };
  auto optional = [&](const char* key, const std::optional<std::string>& v) {
    if (v) e.emplace_back(key, config::Value(*v));
  };
  e.emplace_back("uuid", id(UUID));
  e.emplace_back("user_id", id(UserID));
  if (EnableTelemetry) e.emplace_back("enable_telemetry", flag(EnableTelemetry));
  e.emplace_back("show_update_notification", flag(ShowUpdateNotification));
  e.emplace_back("cli_environment", text(CLIEnvironment));
  e.emplace_back("pat", text(PAT));
  optional("control_plane_host", ControlPlaneHost);
  optional("console_host", ConsoleHost);
  optional("oauth_host", OAuthHost);
  optional("oauth_client_id", OAuthClientID);
  optional("connector_definition_bucket", ConnectorDefinitionBucket);
  optional("otel_endpoint", OtelEndpoint);
  return config::EncodeFlatYAML(e);
}

// Encoding runs before the file is touched, so an encoding failure leaves the file as it was.
Err GlobalConfig::write(const fs::path& path) const {
  auto data = Encode();
  if (!data) return E("cli.GlobalConfig.write", Errorf("marshal file: %w", data.error()));
  // The file holds the token: an existing one is narrowed first, so that the
  // atomic rewrite keeps owner-only permissions.
  fsutil::NarrowMode(path, kFileMode);
  if (Err e = fsutil::WriteFileAtomic(path, *data, kFileMode)) {
    return E("cli.GlobalConfig.write", Errorf("write file: %w", e));
  }
  return {};
}

// Only the uuid and show_update_notification fills set shouldWrite. A missing cli_environment is
// filled in memory only, so a file lacking just that key is not rewritten. A second call changes
// nothing, because it finds the fields already set.
void GlobalConfig::validateKeys() {
  if (!UUID) {
    UUID = qox::uuid::UUID::New();
    shouldWrite = true;
  }
  if (!ShowUpdateNotification) {
    ShowUpdateNotification = true;
    shouldWrite = true;
  }
  if (!CLIEnvironment) CLIEnvironment = "default";
}

std::string GlobalConfig::String() const {
  // The token shows as [REDACTED] when set and nonempty, as empty text when set but empty, and as
  // <nil> when absent, so a debug line never carries it.
  std::string pat = PAT ? (PAT->empty() ? std::string() : std::string("[REDACTED]")) : std::string("<nil>");
  return Sprintf(
      "{UUID:%s UserID:%s EnableTelemetry:%s ShowUpdateNotification:%s CLIEnvironment:%s PAT:%s "
      "ControlPlaneHost:%s ConsoleHost:%s OAuthHost:%s OAuthClientID:%s ConnectorDefinitionBucket:%s "
      "OtelEndpoint:%s}",
      Show(UUID), Show(UserID), Show(EnableTelemetry), Show(ShowUpdateNotification), Show(CLIEnvironment), pat,
      Show(ControlPlaneHost), Show(ConsoleHost), Show(OAuthHost), Show(OAuthClientID),
      Show(ConnectorDefinitionBucket), Show(OtelEndpoint));
}

// ---- where it lives ----

std::string GlobalConfigDirName(std::string_view cliType) {
  // The match is exact and case-sensitive; any other type, including an empty one, gives .qox.
  if (cliType == "Local") return ".qox-local";
  if (cliType == "Staging") return ".qox-staging";
  return ".qox";
}

// The first nonempty source wins, and an empty HOME counts as unset. HOMEDRIVE and HOMEPATH are
// used only as a pair and joined as text, so /drive and /path give /drive/path. The account
// database is the last resort.
Result<fs::path> HomeDir() {
  if (std::string h = Env("HOME"); !h.empty()) return fs::path(h);
  if (std::string h = Env("USERPROFILE"); !h.empty()) return fs::path(h);
  std::string drive = Env("HOMEDRIVE"), path = Env("HOMEPATH");
  if (!drive.empty() && !path.empty()) return fs::path(drive + path);
  if (struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return fs::path(pw->pw_dir);
  }
  return Fail(NewError("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"));
}

// Defaults are the Store's lowest layer, below the file and the TRELVO_QOX_ variables; uuid,
// user_id, pat and show_update_notification get no default here.
void SetGlobalConfigDefaults(config::Store& store) {
  store.SetDefault("cli_environment", "default");
  store.SetDefault("enable_telemetry", true);
  store.SetDefault("control_plane_host", settings::kControlPlaneHost);
  store.SetDefault("console_host", settings::kConsoleHost);
  store.SetDefault("oauth_host", settings::kOAuthHost);
  store.SetDefault("oauth_client_id", settings::kOAuthClientId);
  store.SetDefault("connector_definition_bucket", settings::kConnectorDefinitionBucket);
  store.SetDefault("otel_endpoint", settings::kOtelEndpoint);
}

// ---- the steps of the execution context ----

namespace {

// Any stat error counts as absent, so an unreadable path is treated like a missing one.
bool FileExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Read, change and write the file under its lock: a change made by another
// run meanwhile is never lost.
Err UpdateFile(const fs::path& path, const std::function<void(GlobalConfig&)>& change) {
  // The lock object lives until the function returns, so the read, the change and the write all
  // happen while it is held. Errors from locking, reading or writing are returned unwrapped.
  auto lock = fsutil::LockDocument(path);
  if (!lock) return lock.error();
  GlobalConfig g;
  if (Err e = g.read(path)) return e;
  change(g);
  return g.write(path);
}

}  // namespace

// The fields of c are references, so setting GlobalConfigDir and GlobalConfigFile here changes the
// caller's context.
Err setupGlobalConfig(GlobalConfigRefs c) {
  const char* op = "cli.ExecutionContext.setupGlobalConfig";
  if (c.GlobalConfigDir.empty()) {
    c.Logger.Debug().Msg("global config directory is not pre-set, defaulting");
    auto home = HomeDir();
    if (!home) return E(op, Errorf("cannot get home directory: %w", home.error()));
    // For example, HOME=/home/u in a Local build gives /home/u/.qox-local.
    c.GlobalConfigDir = (*home / GlobalConfigDirName(settings::GetCLIType())).string();
    c.Logger.Debug().Msgf("global config directory set as '%s'", c.GlobalConfigDir);
  }
  fs::path dir = c.GlobalConfigDir;
  if (Err e = MakePrivateDirs(dir)) return E(op, Errorf("cannot create global config directory: %w", e));
  // Narrowed even when the directory already existed, so a 0755 directory becomes 0700;
  // MakePrivateDirs sets modes only on the directories it creates.
  fsutil::NarrowMode(dir, kDirMode);
  // qox's own files are no project's, even under a home directory that is
  // one: their writes take no project's lock. Named once the directory
  // exists, so that it resolves whole.
  fsutil::SetOwnFilesDir(c.GlobalConfigDir);
  if (c.GlobalConfigFile.empty()) {
    c.GlobalConfigFile = (dir / "config.yaml").string();
    c.Logger.Debug().Msgf("global config file set as '%s'", c.GlobalConfigFile);
  }
  // A complete file is only read. A missing or incomplete one is written
  // under the file's lock, and looked at again once the lock is held:
  // another run may have written it meanwhile.
  std::optional<fsutil::DocumentLock> lock;
  // Runs at most twice. The first pass reads without a lock and, if a write is needed, takes the
  // lock and loops. The second pass, lock held, checks again and either finds the file complete or
  // writes it. A complete file is therefore never locked or rewritten.
  for (;;) {
    const bool exists = FileExists(c.GlobalConfigFile);
    GlobalConfig existing;
    if (exists) {
      // Logged only on the unlocked first pass, so the message appears once.
      if (!lock) c.Logger.Debug().Msg("global config file exists, verifying contents");
      if (Err e = existing.read(c.GlobalConfigFile)) {
        return E(op, Errorf("reading global config file failed: %w", e));
      }
      existing.validateKeys();
      // A complete file only has its mode narrowed in place, which keeps its exact text, unknown
      // keys included, and its inode.
      if (!existing.shouldWriteFile()) {
        fsutil::NarrowMode(c.GlobalConfigFile, kFileMode);
        break;
      }
    }
    // A missing file and an incomplete one get differently worded write errors; the choice is made
    // per pass from exists.
    const char* writeFailed = exists ? "writing global config file failed: %w" : "write global config file: %w";
    if (!lock) {
      auto taken = fsutil::LockDocument(c.GlobalConfigFile);
      if (!taken) return E(op, Errorf(writeFailed, taken.error()));
      lock = std::move(*taken);
      continue;
    }
    if (!exists) {
      c.Logger.Debug().Msg("global config file does not exist, this could be the first run, creating it...");
      GlobalConfig fresh;
      fresh.validateKeys();
      // A fresh record holds only a new uuid, show_update_notification true and cli_environment
      // default; the rest is written as null or left out.
      if (Err e = fresh.write(c.GlobalConfigFile)) return E(op, Errorf(writeFailed, e));
      c.Logger.Debug().Msgf("global config file written at '%s' with content '%v'", c.GlobalConfigFile, fresh);
    } else {
      if (Err e = existing.write(c.GlobalConfigFile)) return E(op, Errorf(writeFailed, e));
      c.Logger.Debug().Msgf("global config file written at '%s' with content '%+#v'", c.GlobalConfigFile, existing);
    }
    break;
  }
  // The lock is released before readGlobalConfig, which reads the file again through the Store.
  lock.reset();
  if (Err e = readGlobalConfig(c)) return E(op, e);
  return {};
}

// The Store is rebuilt on every call, so it always sees the current file and environment. It reads
// config.yaml in GlobalConfigDir, not GlobalConfigFile.
Err readGlobalConfig(GlobalConfigRefs c) {
  const char* op = "cli.ExecutionContext.readGlobalConfig";
  config::Store store;
  // With AutomaticEnv, each key is looked up as TRELVO_QOX_ plus the upper-case key
  // (TRELVO_QOX_USER_ID for user_id), above the file and the defaults.
  store.SetEnvPrefix("TRELVO_QOX");
  store.AutomaticEnv();
  store.SetConfigFile(fs::path(c.GlobalConfigDir) / "config.yaml");
  SetGlobalConfigDefaults(store);
  if (Err e = store.ReadInConfig()) return E(op, Errorf("cannot read global config from file/env: %w", e));

  // An empty value means the key is absent, not an error. Anything else must parse, and the error
  // names the variable that could have supplied it.
  auto uuidOf = [&](const char* key) -> Result<std::optional<qox::uuid::UUID>> {
    std::string text = store.GetString(key);
    if (text.empty()) return std::optional<qox::uuid::UUID>();
    auto id = qox::uuid::UUID::Parse(text);
    if (!id) return Fail(E(op, Errorf("%s (from %s or the file) is not a valid UUID: %w", key, store.EnvName(key), id.error())));
    return std::optional<qox::uuid::UUID>(*id);
  };
  // Both ids are parsed before anything is stored, so a bad one fails the call with the held
  // record and the event untouched.
  auto installation = uuidOf("uuid");
  if (!installation) return installation.error();
  auto user = uuidOf("user_id");
  if (!user) return user.error();

  // A held record is kept as it is; Login and SaveUserID reset it first so the new file contents
  // take effect.
  if (c.Held) {
    c.Logger.Debug().Msgf("global config is pre-set to %#v", *c.Held);
  } else {
    c.Logger.Debug().Msg("global config is not pre-set, reading from current env");
    GlobalConfig g;
    // An empty uuid yields a default-constructed UUID, whereas user_id stays absent when empty.
    g.UUID = installation->value_or(qox::uuid::UUID());
    g.UserID = *user;
    g.EnableTelemetry = store.GetBool("enable_telemetry");
    g.ShowUpdateNotification = store.GetBool("show_update_notification");
    g.CLIEnvironment = store.GetString("cli_environment");
    // String keys are always set, even when empty, so an unset pat becomes empty text rather than
    // absent.
    g.PAT = store.GetString("pat");
    g.ControlPlaneHost = store.GetString("control_plane_host");
    g.ConsoleHost = store.GetString("console_host");
    g.OAuthHost = store.GetString("oauth_host");
    g.OAuthClientID = store.GetString("oauth_client_id");
    g.ConnectorDefinitionBucket = store.GetString("connector_definition_bucket");
    g.OtelEndpoint = store.GetString("otel_endpoint");
    c.Held = std::move(g);
  }
  // The token is registered with the redactor so it can be masked in later output; an empty token
  // is not registered.
  if (const auto& pat = c.Held->PAT; pat && !pat->empty()) redact::RegisterSecret(*pat);
  c.Logger.Debug().Msgf("global config: uuid: %v", store.GetString("uuid"));
  c.Logger.Debug().Msgf("global config: enableTelemetry: %v", store.GetBool("enable_telemetry"));
  c.Logger.Debug().Msgf("global config: showUpdateNotification: %v", store.GetBool("show_update_notification"));
  c.Logger.Debug().Msgf("global config: cliEnvironment: %v", store.GetString("cli_environment"));

  // The usage event takes its switch and ids from the Store, not from the held record, so a
  // pre-set record does not change them.
  bool disabled = !store.GetBool("enable_telemetry");
  c.TelemetryEvent.UpdateConfig([&](telemetry::Config& cfg) { cfg.Disabled = disabled; });
  c.TelemetryEvent.SetUUID(installation->value_or(qox::uuid::UUID()));
  // user_id is added to the payload only when one is set.
  if (*user) c.TelemetryEvent.AddPayload("user_id", (*user)->String());
  return {};
}

// Blank means nothing but whitespace once trimmed. The token itself is not trimmed, so Login
// stores it with its surrounding spaces.
Err ValidateToken(std::string_view token) {
  const char* op = "cli.ExecutionContext.Login";
  if (strutil::TrimSpace(token).empty()) return E(op, "pat cannot be empty");
  if (!utf8::Valid(token)) return E(op, "pat is not valid UTF-8");
  return {};
}

Err Login(GlobalConfigRefs c, std::string_view token, const qox::uuid::UUID& owner) {
  const char* op = "cli.ExecutionContext.Login";
  if (Err e = ValidateToken(token)) return e;
  // Both the token and the owner change inside one UpdateFile call, under the lock.
  if (Err e = UpdateFile(c.GlobalConfigFile, [&](GlobalConfig& g) {
        g.PAT = std::string(token);
        g.UserID = owner;
      }))
    return E(op, e);
  // Dropping the held record makes readGlobalConfig rebuild it from the file just written; an
  // error from that read comes back without this op.
  c.Held.reset();
  return readGlobalConfig(c);
}

Err SaveUserID(GlobalConfigRefs c, const qox::uuid::UUID& id) {
  const char* op = "cli.ExecutionContext.SaveUserID";
  if (Err e = UpdateFile(c.GlobalConfigFile, [&](GlobalConfig& g) { g.UserID = id; })) return E(op, e);
  c.Held.reset();
  return readGlobalConfig(c);
}

// Unlike Login, Logout leaves the held record and the usage event alone, so the running process
// keeps its token in memory.
Err Logout(GlobalConfigRefs c) {
  const char* op = "cli.ExecutionContext.Logout";
  // A missing file is not created, and its directory is not made.
  if (!FileExists(c.GlobalConfigFile)) {
    c.Logger.Debug().Msg("global config file does not exist, doing nothing");
    return {};
  }
  c.Logger.Debug().Msg("global config file exists, removing pat");
  // Takes the same lock that UpdateFile takes, but inline, so each failure gets its own wording.
  auto lock = fsutil::LockDocument(c.GlobalConfigFile);
  if (!lock) return E(op, Errorf("updating global config file failed: %w", lock.error()));
  GlobalConfig g;
  if (Err e = g.read(c.GlobalConfigFile)) return E(op, Errorf("reading global config file failed: %w", e));
  g.PAT.reset();
  g.UserID.reset();
  if (Err e = g.write(c.GlobalConfigFile)) return E(op, Errorf("updating global config file failed: %w", e));
  return {};
}

}  // namespace qox::context
