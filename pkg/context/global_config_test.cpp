/*
 * Tests the global configuration steps against a temporary home directory. Each test builds a Ctx
 * whose fields back a GlobalConfigRefs and whose ScopedEnv clears the TRELVO_QOX_ variables it
 * could inherit. The tests then check the file's text, mode and inode, the held record, the JSON
 * debug log and the usage event. They cover first run, keeping a complete file, filling missing
 * keys, environment precedence, decode errors, a directory that cannot be made, Login's checks and
 * locking, SaveUserID, Logout, and how the directory name and home are chosen.
 */
#include "pkg/context/global_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <map>

#include "internal/settings.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/json/json.h"
#include "pkg/settings/settings.h"
#include "pkg/telemetry/telemetry.h"
#include "tests/support/harness.h"

namespace qox::context::global_config_test {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Returns only the permission bits, so a mode compares with 0700 or 0600 regardless of file type.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The inode shows whether a file was replaced: an atomic rewrite gives a new one, while an
// in-place chmod keeps it.
ino_t InodeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // Overwrites any current value, even with empty text, which differs from Unset for code that
  // reads the variable.
  void Set(const std::string& k, const std::string& v) {
    Save(k);
    setenv(k.c_str(), v.c_str(), 1);
  }
  void Unset(const std::string& k) {
    Save(k);
    unsetenv(k.c_str());
  }
  // Restores each variable that was touched, unsetting those that were unset before the test.
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }

 private:
  // Only the first value seen for a key is saved, so repeated Set or Unset calls still restore
  // what the process had before the test.
  void Save(const std::string& k) {
    if (saved_.count(k)) return;
    const char* v = getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The execution context's fields that the steps use.
struct Ctx {
  // The temporary directory lives as long as the Ctx; the home and .qox directories under it exist
  // only once setupGlobalConfig makes them.
  TempDir tmp;
  std::string dir, file;
  std::optional<GlobalConfig> held;
  std::shared_ptr<log::StringSink> sink = std::make_shared<log::StringSink>();
  // Declared after sink, so sink already exists when the logger is built from it.
  log::Logger logger = log::Logger::Json(sink);
  telemetry::CliEvent event;
  // Declared last, so it is destroyed first and puts the variables back.
  ScopedEnv env;

  Ctx() {
    dir = (tmp.path() / "home" / ".qox").string();
    // Inherited variables would override the file, so each is cleared for the test.
    for (const char* k : {"TRELVO_QOX_PAT", "TRELVO_QOX_UUID", "TRELVO_QOX_USER_ID", "TRELVO_QOX_ENABLE_TELEMETRY",
                          "TRELVO_QOX_CLI_ENVIRONMENT", "TRELVO_QOX_CONTROL_PLANE_HOST"}) {
      env.Unset(k);
    }
  }
  // file starts empty, so setupGlobalConfig picks the default path, which path() reproduces.
  GlobalConfigRefs refs() { return GlobalConfigRefs{dir, file, held, logger, event}; }
  fs::path path() const { return fs::path(dir) / "config.yaml"; }
};

const char* kUUID = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(SetupGlobalConfig, FirstRunCreatesPrivateDirectoryAndFile) {
  Ctx c;
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  EXPECT_EQ(c.file, c.path().string());
  EXPECT_EQ(ModeOf(c.dir), 0700u);
  EXPECT_EQ(ModeOf(fs::path(c.dir).parent_path()), 0700u);  // a missing parent too
  EXPECT_EQ(ModeOf(c.path()), 0600u);
  std::string text = ReadAll(c.path());
  std::string id;
  // The file holds no enable_telemetry and no endpoint keys, and the uuid may be quoted or not;
  // the captured id is compared with the held record and the usage event below.
  EXPECT_TRUE(RE2::FullMatch(text,
                             "uuid: \"?([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\"?\n"
                             "user_id: null\nshow_update_notification: true\ncli_environment: default\npat: null\n",
                             &id))
      << text;
  ASSERT_TRUE(c.held);
  EXPECT_EQ(c.held->UUID->String(), id);
  EXPECT_FALSE(c.held->UserID);
  // Values missing from the file come from SetGlobalConfigDefaults through the Store.
  EXPECT_EQ(c.held->EnableTelemetry, true);
  EXPECT_EQ(c.held->CLIEnvironment, "default");
  // An unset pat reads as empty text, not as absent.
  EXPECT_EQ(c.held->PAT, "");
  EXPECT_EQ(c.held->ControlPlaneHost, settings::kControlPlaneHost);
  EXPECT_EQ(c.held->OtelEndpoint, settings::kOtelEndpoint);
  EXPECT_FALSE(c.event.GetConfig().Disabled);
  EXPECT_EQ(c.event.createPayload()["uuid"], id);
  EXPECT_FALSE(c.event.Payload().contains("user_id"));
}

TEST(SetupGlobalConfig, CompleteFileIsKeptAndNarrowed) {
  Ctx c;
  fs::create_directories(c.dir);
  // Looser modes are set first so the test can show setup narrowing them.
  chmod(c.dir.c_str(), 0755);
  std::string content = std::string("uuid: ") + kUUID + "\nuser_id: " + kUser +
                        "\nshow_update_notification: false\nextra: kept\npat: tok-123456\n";
  WriteAll(c.path(), content);
  chmod(c.path().c_str(), 0644);
  ino_t before = InodeOf(c.path());
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  // Same text and same inode: the complete file was not rewritten, so the unknown extra key
  // survives.
  EXPECT_EQ(ReadAll(c.path()), content);
  EXPECT_EQ(InodeOf(c.path()), before);
  EXPECT_EQ(ModeOf(c.dir), 0700u);
  EXPECT_EQ(ModeOf(c.path()), 0600u);
  // cli_environment is filled in memory only and does not force a rewrite.
  EXPECT_EQ(c.held->CLIEnvironment, "default");
  EXPECT_EQ(c.held->ShowUpdateNotification, false);
  EXPECT_EQ(c.held->UserID->String(), kUser);
  EXPECT_EQ(c.event.Payload()["user_id"], kUser);
  // The token never shows in the debug lines.
  EXPECT_EQ(c.sink->str().find("tok-123456"), std::string::npos) << c.sink->str();
  EXPECT_NE(c.sink->str().find("global config file exists, verifying contents"), std::string::npos);

}

TEST(SetupGlobalConfig, MissingKeysAreFilledOthersKept) {
  Ctx c;
  fs::create_directories(c.dir);
  // The file lacks uuid and show_update_notification, so it must be rewritten; its three keys keep
  // their values.
  WriteAll(c.path(), "enable_telemetry: false\npat: secret-token-1\ncontrol_plane_host: http://127.0.0.1:9\n");
  chmod(c.path().c_str(), 0644);
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  std::string text = ReadAll(c.path());
  // The rewritten file follows Encode's fixed key order and writes missing keys as null.
  EXPECT_TRUE(RE2::FullMatch(text,
                             "uuid: \"?[0-9a-f-]{36}\"?\nuser_id: null\nenable_telemetry: false\n"
                             "show_update_notification: true\ncli_environment: default\npat: secret-token-1\n"
                             "control_plane_host: http://127.0.0.1:9\n"))
      << text;
  EXPECT_EQ(ModeOf(c.path()), 0600u);
  EXPECT_TRUE(c.event.GetConfig().Disabled);
  EXPECT_EQ(c.held->ControlPlaneHost, "http://127.0.0.1:9");
  EXPECT_EQ(c.sink->str().find("secret-token-1"), std::string::npos) << c.sink->str();
  // The rewrite's debug line prints the record through String, which redacts the token.
  EXPECT_NE(c.sink->str().find("PAT:[REDACTED]"), std::string::npos) << c.sink->str();
}

TEST(SetupGlobalConfig, EnvironmentOverridesFileUnlessEmpty) {
  Ctx c;
  fs::create_directories(c.dir);
  WriteAll(c.path(), std::string("uuid: ") + kUUID + "\nshow_update_notification: true\npat: null\n");
  c.env.Set("TRELVO_QOX_PAT", "");
  c.env.Set("TRELVO_QOX_ENABLE_TELEMETRY", "false");
  c.env.Set("TRELVO_QOX_CONTROL_PLANE_HOST", "http://127.0.0.1:1");
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  EXPECT_EQ(c.held->PAT, "");
  EXPECT_EQ(c.held->EnableTelemetry, false);
  EXPECT_TRUE(c.event.GetConfig().Disabled);
  EXPECT_EQ(c.held->ControlPlaneHost, "http://127.0.0.1:1");
  // Resetting held makes readGlobalConfig rebuild the record, this time taking the token from the
  // variable.
  c.env.Set("TRELVO_QOX_PAT", "env-token-9");
  c.held.reset();
  ASSERT_FALSE(readGlobalConfig(c.refs()));
  EXPECT_EQ(c.held->PAT, "env-token-9");
  // The file itself is untouched by the environment.
  EXPECT_NE(ReadAll(c.path()).find("pat: null"), std::string::npos);
}

TEST(SetupGlobalConfig, BadValuesAreErrors) {
  struct Case {
    std::string file, env, want;
  };
  // Each case gives the file and, optionally, TRELVO_QOX_USER_ID. want is the message after the op
  // prefixes, and the file must come out unchanged because every failure stops before any write.
  for (const Case& k : {Case{"uuid: not-a-uuid\n", "", "reading global config file failed: parse file yaml: unmarshal errors:\n  line 1: invalid UUID length: 10"},
                        Case{"uuid: [1]\nenable_telemetry: yes\n", "", "reading global config file failed: parse file yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into uuid.UUID\n  line 2: cannot unmarshal !!str `yes` into bool"},
                        Case{"pat: [unclosed\n", "", "reading global config file failed: parse file yaml: line 2, column 1: flow sequence without a closing bracket"},
                        Case{std::string("uuid: ") + kUUID + "\nshow_update_notification: true\n", "nope", "user_id (from TRELVO_QOX_USER_ID or the file) is not a valid UUID: invalid UUID length: 4"}}) {
    Ctx c;
    fs::create_directories(c.dir);
    WriteAll(c.path(), k.file);
    // An empty env field leaves the variable cleared.
    if (!k.env.empty()) c.env.Set("TRELVO_QOX_USER_ID", k.env);
    Err e = setupGlobalConfig(c.refs());
    ASSERT_TRUE(e) << k.file;
    EXPECT_EQ(e.Message(), k.want);
    EXPECT_EQ(ReadAll(c.path()), k.file);
  }
}

TEST(SetupGlobalConfig, DirectoryThatCannotBeMadeIsAnError) {
  Ctx c;
  WriteAll(c.tmp.path() / "plain-file", "x");
  // The directory would sit under a regular file, so mkdir fails with ENOTDIR.
  c.dir = (c.tmp.path() / "plain-file" / ".qox").string();
  Err e = setupGlobalConfig(c.refs());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("cannot create global config directory: mkdir ")) << e.Message();
  // Only setupGlobalConfig's op wraps the error; MakePrivateDirs adds none.
  EXPECT_EQ(interror::Ops(e), std::vector<std::string>{"cli.ExecutionContext.setupGlobalConfig"});
}

TEST(Login, StoresTokenAsGivenWithItsOwnerAndRefusesBlank) {
  Ctx c;
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  const auto owner = *qox::uuid::UUID::Parse(kUser);
  // Blank input is refused before the file is locked or read.
  Err blank = Login(c.refs(), " \t ", owner);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank.Message(), "pat cannot be empty");
  EXPECT_EQ(interror::Ops(blank), std::vector<std::string>{"cli.ExecutionContext.Login"});
  const std::string before = ReadAll(c.path());
  // An invalid byte is refused, and the file stays byte for byte as it was.
  Err bytes = Login(c.refs(), "tok\xff", owner);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes.Message(), "pat is not valid UTF-8");
  EXPECT_EQ(ReadAll(c.path()), before);
  // Surrounding spaces are kept, so the YAML writer quotes the value.
  ASSERT_FALSE(Login(c.refs(), "  tok-with-blanks  ", owner));
  const std::string saved = ReadAll(c.path());
  EXPECT_NE(saved.find("pat: \"  tok-with-blanks  \"\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find(std::string("user_id: \"") + kUser + "\"\n"), std::string::npos) << saved;
  // The configuration in force is the stored one.
  EXPECT_EQ(c.held->PAT, "  tok-with-blanks  ");
  EXPECT_EQ(c.held->UserID->String(), kUser);
}

// Whether a process waits for the flock of the file or directory at path (a "->" line of
// /proc/locks for its inode).
bool SomeoneWaitsForLock(const fs::path& path) {
  // In /proc/locks a lock's device field ends with a colon and the inode, followed by a space;
  // both delimiters keep one inode from matching inside a longer number.
  const std::string inode = ":" + std::to_string(InodeOf(path)) + " ";
  std::istringstream locks(ReadAll("/proc/locks"));
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A change of the file waits while another run changes it, then starts from
// what that run wrote: neither change is lost.
TEST(Login, WaitsForAChangeInProgress) {
  Ctx c;
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  auto held = fsutil::LockDocument(c.path());  // another run, about to turn the usage events off
  ASSERT_TRUE(held) << held.error().Message();
  GlobalConfig other;
  ASSERT_FALSE(other.read(c.path()));

  std::atomic<bool> done{false};
  std::thread login([&] {
    EXPECT_FALSE(Login(c.refs(), "tok-abcdef", qox::uuid::UUID::Parse(kUser).value()));
    done = true;
  });
  // The lock is the directory's: no lock file appears beside the document.
  while (!done && !SomeoneWaitsForLock(c.dir)) std::this_thread::yield();
  // This write lands while Login waits, so Login's read under the lock must see it.
  other.EnableTelemetry = false;
  ASSERT_FALSE(other.write(c.path()));
  *held = fsutil::DocumentLock();
  login.join();
  EXPECT_FALSE(fs::exists(fs::path(c.dir) / ".config.yaml.lock"));

  std::string saved = ReadAll(c.path());
  // The token, the owner and the other run's switch are all present: neither change overwrote the
  // other.
  EXPECT_NE(saved.find("pat: tok-abcdef\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find(std::string("user_id: \"") + kUser + "\"\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("enable_telemetry: false\n"), std::string::npos) << saved;
}

TEST(SaveUserIDAndLogout, ChangeOnlyTheirKeys) {
  Ctx c;
  ASSERT_FALSE(setupGlobalConfig(c.refs()));
  // Login with one owner, then SaveUserID replaces only the id and keeps the token.
  ASSERT_FALSE(Login(c.refs(), "tok-abcdef", *qox::uuid::UUID::Parse("3c0a6b1e-2f4d-4e8a-b5c7-9d1e2f3a4b5c")));
  ASSERT_FALSE(SaveUserID(c.refs(), *qox::uuid::UUID::Parse(kUser)));
  EXPECT_EQ(c.held->UserID->String(), kUser);
  EXPECT_EQ(c.held->PAT, "tok-abcdef");
  std::string saved = ReadAll(c.path());
  EXPECT_NE(saved.find(std::string("user_id: \"") + kUser + "\"\n"), std::string::npos) << saved;
  ASSERT_FALSE(Logout(c.refs()));
  std::string out = ReadAll(c.path());
  EXPECT_NE(out.find("user_id: null\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pat: null\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 44), saved.substr(0, 44));  // the uuid line stays
  EXPECT_EQ(c.held->PAT, "tok-abcdef");               // memory unchanged
  // Logout's atomic rewrite keeps the file at 0600.
  EXPECT_EQ(ModeOf(c.path()), 0600u);
}

TEST(Logout, WithoutFileDoesNothing) {
  Ctx c;
  c.file = c.path().string();
  ASSERT_FALSE(Logout(c.refs()));
  EXPECT_FALSE(fs::exists(c.path()));
  // Logout with no file creates neither the file nor its directory.
  EXPECT_FALSE(fs::exists(c.dir));
}

TEST(GlobalConfigDir, ByFlavourAndHome) {
  struct Case {
    std::string flavour, type, dir;
  };
  for (const Case& k : {Case{"Local", "Local", ".qox-local"}, Case{"Staging", "Staging", ".qox-staging"},
                        Case{"Prod", "Prod", ".qox"}, Case{"local", "Prod", ".qox"}, Case{"", "Prod", ".qox"},
                        Case{"production", "Prod", ".qox"}}) {
    // Only the exact flavours Local and Staging select their own directory; other case or unknown
    // text falls to Prod and .qox.
    EXPECT_EQ(settings::CLITypeOf(k.flavour), k.type) << k.flavour;
    EXPECT_EQ(GlobalConfigDirName(settings::CLITypeOf(k.flavour)), k.dir) << k.flavour;
  }
  ScopedEnv env;
  // An empty HOME is skipped, so USERPROFILE wins.
  env.Set("HOME", "");
  env.Set("USERPROFILE", "/profile");
  EXPECT_EQ(HomeDir()->string(), "/profile");
  env.Unset("USERPROFILE");
  env.Set("HOMEDRIVE", "/drive");
  env.Set("HOMEPATH", "/path");
  // HOMEDRIVE and HOMEPATH are joined as text.
  EXPECT_EQ(HomeDir()->string(), "/drive/path");
  env.Set("HOME", "/home/u");
  // Once HOME is nonempty it takes priority over every other source.
  EXPECT_EQ(HomeDir()->string(), "/home/u");
}

}  // namespace
}  // namespace qox::context::global_config_test
