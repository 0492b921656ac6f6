/*
 * Tests the auth commands at two levels. Direct tests call the command factories and run functions
 * with faked parts, where runF or the option callbacks record the values and steps they see.
 * Fixture tests run whole CLI calls in a sandboxed home against a fake control plane. A stub
 * xdg-open on the path records any URL it is handed, and the assertions read config.yaml to see
 * which keys a run left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/auth/login.h"
#include "commands/auth/logout.h"
#include "commands/auth/print_pat.h"
#include "pkg/config/store.h"
#include "pkg/context/execution_context.h"
#include "pkg/gql/client.h"
#include "pkg/log/logger.h"
#include "pkg/user/user.h"
#include "pkg/uuid/uuid.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/in_process.h"

namespace qox::commands::auth::auth_test {
namespace {

using namespace qox::testing;

// The owner id the faked lookup returns. The fixture tests expect the same id after a real login,
// so the fake control plane's default GetUser answer must carry it.
constexpr const char* kUserID = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";

// A variable of the process set for one scope.
class ScopedEnv {
 public:
  // A null value sets nothing, so that case runs with whatever the process already had. The
  // destructor unsets the name either way, which also drops a value that was set before the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) setenv(name, value, 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

// The real login command runs with runF in place of runLogin, so only the option filling is
// exercised. --pat wins over TRELVO_QOX_PAT, and an explicit --timeout of 7 wins over the default
// of 100 set inside runF.
TEST(LoginCmd, PATFromTheFlagOverTheEnvironmentAndTheTimeoutKept) {
  struct Case {
    std::vector<std::string> args;
    const char* env;  // TRELVO_QOX_PAT, or none
    std::string wantPAT;
    int64_t wantTimeout;
  };
  for (const Case& c : {
           // With neither flag nor variable, PAT stays empty, which would select the browser
           // login; runF stops before that step.
           Case{{"auth", "login"}, nullptr, "", 100},
           Case{{"auth", "login", "--pat", "tok-1"}, nullptr, "tok-1", 100},
           Case{{"auth", "login"}, "tok-env", "tok-env", 100},
           Case{{"auth", "login", "--pat", "tok-1", "--timeout", "7"}, "tok-env", "tok-1", 7},
       }) {
    ScopedEnv env("TRELVO_QOX_PAT", c.env);
    std::string pat = "unset";
    int64_t timeout = -1;
    CallResult r = CallWith(
        {"auth", "login"},
        [&](qox::context::ExecutionContext& ec) {
          return NewCmdLogin(ec, [&](const LoginOptions& o) {
            pat = o.PAT;
            // The store the login installed for the rest of the run.
            ec.Settings.ConfigStore->SetDefault("timeout", config::Value(int64_t{100}));
            // The store exists only after the pre-run hook has installed it, so the default is set
            // here. Reading the value back shows whether the root's --timeout is bound: 7 when
            // given, else 100.
            timeout = ec.Settings.ConfigStore->Get("timeout")->ToInt();
            EXPECT_EQ(o.Run.Op, "command: qox auth login.RunE");
            EXPECT_TRUE(o.Run.Logger && o.Run.ErrOut && o.Run.Context && o.OpenBrowser && o.CreateBearerTokenClient && o.Login &&
                        o.GetUserID && o.Logout);
            // An empty Err lets the command succeed, so the assertion below fails only on a parse
            // or hook error.
            return Err();
          });
        },
        c.args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(pat, c.wantPAT) << c.args.size();
    EXPECT_EQ(timeout, c.wantTimeout);
  }
}

// The steps after the token is known, with the run's parts faked: the token
// is checked first and stored with its owner only then.
TEST(RunLogin, ChecksTheTokenThenStoresItWithItsOwner) {
  struct Case {
    std::string name;
    std::string pat = "tok-1";
    // An empty Err makes that faked step succeed.
    Err lookupErr, storeErr;
    std::string wantErr;  // "" for success
    std::vector<std::string> wantSteps;
  };
  // Traced through runLogin: a blank token is rejected before any step runs. A refusal, whether
  // typed or a 401, adds a logout after the lookup. An unreachable plane or a 503 stops right
  // after the lookup. A failed store still records both steps but never logs success.
  const std::vector<Case> cases = {
      {.name = "ok", .wantSteps = {"lookup tok-1", "login tok-1 " + std::string(kUserID)}},
      {.name = "blank token", .pat = " \t", .wantErr = "pat cannot be empty"},
      {.name = "token refused",
       .lookupErr = Err(std::make_shared<user::InvalidPATError>()),
       .wantErr = user::InvalidPATMessage(),
       .wantSteps = {"lookup tok-1", "logout"}},
      {.name = "token refused with 401",
       .lookupErr = Err(std::make_shared<gql::StatusError>(401, "", "no")),
       .wantErr = "returned error 401 Unauthorized: no",
       .wantSteps = {"lookup tok-1", "logout"}},
      {.name = "control plane unreachable",
       .lookupErr = NewError("connection refused"),
       .wantErr = "connection refused",
       .wantSteps = {"lookup tok-1"}},
      {.name = "server error",
       .lookupErr = Err(std::make_shared<gql::StatusError>(503, "", "")),
       .wantErr = "returned error 503 Service Unavailable: ",
       .wantSteps = {"lookup tok-1"}},
      {.name = "not stored",
       .storeErr = NewError("disk full"),
       .wantErr = "disk full",
       .wantSteps = {"lookup tok-1", "login tok-1 " + std::string(kUserID)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    std::ostringstream logs;
    log::Logger logger = log::GetLogger(false, true, &logs);
    // Only Op and Logger are set, because a non-empty token never reaches the browser, client or
    // context parts.
    LoginOptions o{.PAT = c.pat, .Run = {.Op = "op", .Logger = &logger}};
    o.GetUserID = [&](const std::string& pat) -> Result<user::User> {
      steps.push_back("lookup " + pat);
      // The case's error is handed back unchanged, so runLogin decides from its kind alone whether
      // to log out.
      if (c.lookupErr) return Fail(c.lookupErr);
      return user::User{.ID = *uuid::UUID::Parse(kUserID), .Email = "dev@example.com"};
    };
    o.Login = [&](const std::string& pat, const user::User& owner) {
      steps.push_back("login " + pat + " " + owner.ID.String());
      return c.storeErr;
    };
    o.Logout = [&] {
      steps.push_back("logout");
      return Err();
    };
    Err err = runLogin(o);
    EXPECT_EQ(err ? err.Message() : "", c.wantErr);
    EXPECT_EQ(steps, c.wantSteps);
    // This logger's output escapes the quotes that %q adds, hence the backslashes. The message
    // must appear exactly when the case expects success.
    EXPECT_EQ(logs.str().find("Successfully logged in as \\\"dev@example.com\\\"") != std::string::npos,
              c.wantErr.empty())
        << logs.str();
  }
}

class AuthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // The stub appends its first argument to "opened" in bin, and bin is put first on the path, so
    // Opened() reports any attempt to launch a browser.
    WriteProgram(bin.path(), "xdg-open", "echo \"$1\" >> \"" + (bin.path() / "opened").string() + "\"\n");
    box.path_prefix.push_back(bin.path());
    // tok-bad belongs to nobody.
    cp.OnRequest("GetUser", [](const RecordedRequest& r) {
      // Only tok-bad gets an error answer. Every other token resolves to the default user, whose
      // email the success message shows.
      if (r.Header("Authorization") == "pat tok-bad") {
        return CannedResponse::Errors({{.message = "Authentication hook unauthorized this request"}});
      }
      return CannedResponse::Data(FakeControlPlane::DefaultData("GetUser"));
    });
    cp.Start();
    box.env.merge(cp.Env());
  }
  fs::path ConfigFile() const { return box.home() / ".qox" / "config.yaml"; }
  std::string Config() const { return ReadAll(ConfigFile()); }
  // A key's value in "config.yaml", unquoted; "" when absent or null.
  std::string Key(const std::string& key) const {
    // Prepending a line break lets the search for "\nkey: " match a key on the first line. It also
    // stops a match on a key that merely ends with this one, such as "xpat".
    std::string text = "\n" + Config();
    size_t at = text.find("\n" + key + ": ");
    if (at == std::string::npos) return "";
    // Skips the line break, the key and ": ". For "pat", at moves 6 past the match and lands on
    // the value's first character.
    at += key.size() + 3;
    // On a last line without a break, find returns npos and substr takes the rest of the text.
    std::string v = text.substr(at, text.find('\n', at) - at);
    // One pair of surrounding double quotes is dropped, so "\"tok-1\"" reads as tok-1.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v == "null" ? "" : v;
  }
  bool Opened() const { return fs::exists(bin.path() / "opened"); }

  Sandbox box;
  TempDir bin;
  FakeControlPlane cp;
};

TEST_F(AuthCommands, LoginWithAToken) {
  // A token on the command line means no browser: nothing goes to stdout, and the success message
  // goes to stderr.
  CallResult r = Call(box, {"auth", "login", "--pat", "tok-1"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(Messages(r.err).find("Successfully logged in as \"dev@example.com\"\n"), std::string::npos) << r.err;
  EXPECT_EQ(Key("pat"), "tok-1") << Config();
  EXPECT_EQ(Key("user_id"), kUserID) << Config();
  struct stat st {};
  ASSERT_EQ(stat(ConfigFile().c_str(), &st), 0);
  // Only the permission bits are compared: the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Opened());
  // The loop passes trivially when no GetUser request was recorded; the stored user_id above shows
  // that one was made.
  for (const RecordedRequest& req : cp.Requests("GetUser")) EXPECT_EQ(req.Header("Authorization"), "pat tok-1");
}

TEST_F(AuthCommands, LoginWithTheEnvironmentsToken) {
  box.env["TRELVO_QOX_PAT"] = "tok-env";
  CallResult env = Call(box, {"auth", "login"});
  ASSERT_FALSE(env.error) << env.err;
  EXPECT_EQ(Key("pat"), "tok-env") << Config();
  EXPECT_EQ(Key("user_id"), kUserID) << Config();

  // A second login with a flag replaces the token stored from the environment.
  CallResult both = Call(box, {"auth", "login", "--pat", "tok-1"});
  ASSERT_FALSE(both.error) << both.err;
  EXPECT_EQ(Key("pat"), "tok-1") << Config();
  EXPECT_FALSE(Opened());
}

TEST_F(AuthCommands, RefusedTokens) {
  ASSERT_FALSE(Call(box, {"auth", "login", "--pat", "tok-1"}).error);
  std::string before = Config();

  // A blank token fails before the control plane is asked, and the file stays byte-for-byte as
  // before.
  CallResult blank = Call(box, {"auth", "login", "--pat", "   "});
  ASSERT_TRUE(blank.error);
  EXPECT_EQ(Messages(blank.err), "pat cannot be empty\n") << blank.err;
  EXPECT_EQ(Config(), before);

  // A token nobody owns logs the earlier good login out as well.
  CallResult bad = Call(box, {"auth", "login", "--pat", "tok-bad"});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(Messages(bad.err), user::InvalidPATMessage() + "\n") << bad.err;
  // Only the start of the message is pinned, so the text after "refer " can change without
  // breaking this test.
  EXPECT_TRUE(user::InvalidPATMessage().starts_with("PAT is invalid. To create a PAT, refer "));
  EXPECT_EQ(Key("pat"), "") << Config();
  EXPECT_EQ(Key("user_id"), "") << Config();
  // The refusal removes just the login keys; uuid stays.
  EXPECT_NE(Key("uuid"), "") << Config();
  EXPECT_FALSE(Opened());
}

TEST_F(AuthCommands, Logout) {
  // A fresh home: nothing to remove.
  CallResult fresh = Call(box, {"auth", "logout"});
  ASSERT_FALSE(fresh.error) << fresh.err;
  EXPECT_EQ(Messages(fresh.err), "Successfully logged out...\n");

  ASSERT_FALSE(Call(box, {"auth", "login", "--pat", "tok-1"}).error);
  std::string loggedIn = Config();
  ASSERT_EQ(Key("pat"), "tok-1");
  CallResult out = Call(box, {"auth", "logout"});
  ASSERT_FALSE(out.error) << out.err;
  EXPECT_EQ(Messages(out.err), "Successfully logged out...\n");
  std::string after = Config();
  EXPECT_EQ(Key("pat"), "") << after;
  EXPECT_EQ(Key("user_id"), "") << after;
  // Every other key stays as it was.
  for (const char* key : {"uuid:", "show_update_notification:", "cli_environment:"}) {
    size_t at = loggedIn.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    std::string line = loggedIn.substr(at, loggedIn.find('\n', at) - at);
    EXPECT_NE(after.find(line), std::string::npos) << line;
  }
}

// A home directory that is itself a project: the global configuration's
// writes are no change of that project. They succeed while another run holds
// the home project's lock, and take none of their own.
TEST_F(AuthCommands, AHomeThatIsAProjectIsNotLockedForTheConfiguration) {
  // The version line makes the home directory itself a project.
  WriteAll(box.home() / "trelvo.yaml", "version: v3\n");
  const fs::path lock = box.home() / ".qox.lock";
  {
    // Another run's hold: the lock file opened and locked on its own.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once instead of hanging if the lock is already taken.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The first run writes the file, the login writes it again.
    CallResult r = Call(box, {"auth", "login", "--pat", "tok-1"});
    ::close(fd);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(Key("pat"), "tok-1") << Config();
  }
  fs::remove(lock);
  CallResult out = Call(box, {"auth", "logout"});
  ASSERT_FALSE(out.error) << out.err;
  EXPECT_EQ(Key("pat"), "") << Config();
  // The lock file was removed before the logout and is still absent after it, so the configuration
  // write took no lock of its own.
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(AuthCommands, PrintPat) {
  // The pre-run check fails before anything reaches stdout.
  CallResult none = Call(box, {"auth", "print-pat"});
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Messages(none.err), "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n");

  ASSERT_FALSE(Call(box, {"auth", "login", "--pat", "tok-1"}).error);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The cases cover the pp alias, the format matched in any letter case, and yaml falling back to
  // the plain token.
  for (const Case& c : {
           Case{{"auth", "print-pat"}, "tok-1\n"},
           Case{{"auth", "pp", "--out", "json"}, "{\n \"pat\": \"tok-1\"\n}\n"},
           Case{{"auth", "print-pat", "--out", "JSON"}, "{\n \"pat\": \"tok-1\"\n}\n"},
           Case{{"auth", "print-pat", "--out", "yaml"}, "tok-1\n"},
       }) {
    CallResult r = Call(box, c.args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(r.out, c.want) << c.args.back();
  }
}

TEST(Logout, WithoutAConfigurationFileAndOnFailure) {
  TempDir dir;
  std::ostringstream out, err;
  // The paths point at an empty temp dir, so the logout finds no config.yaml, succeeds, and must
  // not create one.
  auto ec = qox::context::NewExecutionContext({"qox"}, {.Stdout = &out, .Stderr = &err});
  ec->Paths.GlobalConfigDir = dir.path().string();
  ec->Paths.GlobalConfigFile = (dir.path() / "config.yaml").string();
  ASSERT_FALSE(runLogout({.Run = {.Op = "op", .Logger = &ec->Logger}, .Logout = [&] { return ec->Logout(); }}));
  EXPECT_NE(Messages(err.str()).find("Successfully logged out...\n"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir.path() / "config.yaml"));

  // A failing Logout is wrapped with the "Logout failed: " prefix.
  Err failed = runLogout({.Run = {.Op = "op", .Logger = &ec->Logger}, .Logout = [] { return NewError("disk full"); }});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Message(), "Logout failed: disk full");
}

TEST(PrintPat, JSONEscapesTheToken) {
  std::ostringstream out;
  ASSERT_FALSE(printPat({.PAT = "a\"b<c", .Run = {.OutFormat = output::Format::Parse("Json"), .Out = &out}}));
  EXPECT_EQ(out.str(), "{\n \"pat\": \"a\\\"b\\u003cc\"\n}\n");
}

}  // namespace
}  // namespace qox::commands::auth::auth_test
