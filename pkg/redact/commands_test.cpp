// A command line's password in free text, in every rendering a program
// prints a command line in, for each program's own password option; and
// the same words read as a command line (RedactCommandLine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/jsontext/jsontext.h"
#include "pkg/redact/args.h"
#include "pkg/redact/redact.h"
#include "tests/support/secret_forms.h"

namespace qox::redact::commands_test {
namespace {

// One case: the program and its arguments, the password that must not survive any rendering, and a
// word that must stay readable. The checks use substring search, so `secret` may be only part of
// the argument, as "Pw-d0cker" is of "Pw-d0cker!".
struct Tool {
  std::vector<std::string> argv;  // the program first
  std::string secret;             // "" for none
  std::string kept;               // a word that stays readable
};

// The first ten entries each carry a password in a different option form: a separate word, one
// joined to `-p`, a "pass:" prefix, Redis AUTH and requirepass. The last four carry none: a
// switch, `-p` with a project or port, and a bare mysql `-p` whose next word is a database.
const Tool kTools[] = {
    {{"docker", "login", "-p", "Pw-d0cker!", "ghcr.io"}, "Pw-d0cker", "ghcr.io"},
    {{"docker", "login", "--password", "Pw-l0ng1", "ghcr.io"}, "Pw-l0ng1", "ghcr.io"},
    {{"/usr/bin/mysql", "-u", "root", "-pPw-mysql2", "appdb"}, "Pw-mysql2", "appdb"},
    {{"sshpass", "-p", "Pw-ssh4", "ssh", "u@host"}, "Pw-ssh4", "u@host"},
    {{"sqlcmd", "-S", "dbhost", "-U", "sa", "-P", "Pw-sql5"}, "Pw-sql5", "dbhost"},
    {{"redis-cli", "-h", "cache", "-a", "Pw-redis6", "ping"}, "Pw-redis6", "ping"},
    {{"openssl", "pkcs12", "-in", "a.p12", "-passin", "pass:Pw-ssl7"}, "Pw-ssl7", "a.p12"},
    {{"redis-cli", "-h", "cache", "AUTH", "default", "Pw-auth8"}, "Pw-auth8", "cache"},
    {{"redis-cli", "CONFIG", "SET", "requirepass", "Pw-req9"}, "Pw-req9", "CONFIG"},
    {{"redis-server", "--requirepass", "Pw-req10", "--port", "6380"}, "Pw-req10", "6380"},
    // what stays: a switch's next word, another program's "-p"
    {{"pg_dump", "--no-password", "dbhost"}, "", "dbhost"},
    {{"qox", "deploy", "-p", "my-project"}, "", "my-project"},
    {{"docker", "run", "-p", "8080:80", "img"}, "", "8080:80"},
    {{"mysql", "-p", "appdb"}, "", "appdb"},
};

// Builds open, then each word through `quote` with `sep` between words, then close. For example,
// {"a","b"} with "[", ", ", "]" and SingleQuoted gives "['a', 'b']".
std::string Joined(const std::vector<std::string>& argv, std::string_view open, std::string_view sep,
                   std::string_view close, std::string (*quote)(std::string_view)) {
  std::string out(open);
  // The first word (i == 0) gets no separator before it.
  for (size_t i = 0; i < argv.size(); ++i) out += (i ? std::string(sep) : "") + quote(argv[i]);
  return out + std::string(close);
}
std::string AsIs(std::string_view w) { return std::string(w); }
std::string SingleQuoted(std::string_view w) { return "'" + std::string(w) + "'"; }
std::string JSONQuoted(std::string_view w) { return jsontext::Quote(w); }

struct Rendering {
  const char* name;
  std::string (*render)(const std::vector<std::string>&);
};
// Each entry prints argv as a log would show it. The third wraps the whole JSON array in another
// JSON string, so the password's quotes reach Redact escaped a second time.
const Rendering kRenderings[] = {
    {"a shell's line", [](const auto& a) { return "+ " + Joined(a, "", " ", "", AsIs); }},
    {"a JSON array", [](const auto& a) { return R"({"args":)" + Joined(a, "[", ",", "]", JSONQuoted) + "}"; }},
    {"a JSON array in a JSON string",
     [](const auto& a) { return R"({"msg":)" + jsontext::Quote("exec " + Joined(a, "[", ",", "]", JSONQuoted)) + "}"; }},
    {"Node's spawnargs", [](const auto& a) { return "  spawnargs: " + Joined(a, "[ ", ", ", " ]", SingleQuoted) + ","; }},
    {"Node's spawnargs over lines",
     [](const auto& a) { return "  spawnargs: " + Joined(a, "[\n    ", ",\n    ", "\n  ]", SingleQuoted) + "\n}"; }},
    {"Python's argv", [](const auto& a) { return "CalledProcessError: Command " + Joined(a, "[", ", ", "]", SingleQuoted) + " returned 1"; }},
};

// Every tool is tried in every rendering: six renderings by fourteen tools.
TEST(RedactCommands, APasswordOptionIsHiddenInEveryRendering) {
  Registry registry;
  for (const Rendering& r : kRenderings) {
    for (const Tool& tool : kTools) {
      const std::string text = r.render(tool.argv);
      const std::string out = registry.Redact(text);
      // On a failure, the rendering's name, its input and Redact's output are reported with it.
      SCOPED_TRACE(std::string(r.name) + ": " + text + "\n-> " + out);
      // An empty secret means no password is expected, so only the kept-word checks apply.
      if (!tool.secret.empty()) {
        EXPECT_EQ(out.find(tool.secret), std::string::npos);
      }
      EXPECT_NE(out.find(tool.kept), std::string::npos);
      // The program's name must survive, including a path such as "/usr/bin/mysql".
      EXPECT_NE(out.find(tool.argv[0]), std::string::npos);
    }
  }
  // The same words given to a program to run, as its log line shows them.
  for (const Tool& tool : kTools) {
    // RedactCommandLine takes the program apart from its arguments, so argv[0] is dropped here.
    const std::vector<std::string> args(tool.argv.begin() + 1, tool.argv.end());
    const std::string out = RedactCommandLine(tool.argv[0], args).Text();
    SCOPED_TRACE(out);
    if (!tool.secret.empty()) {
      EXPECT_EQ(out.find(tool.secret), std::string::npos);
    }
    EXPECT_NE(out.find(tool.kept), std::string::npos);
  }
}

// A line's words exactly: a quoted password joined to its option, a second
// Redis password, and what the hiding leaves.
TEST(RedactCommands, ThePasswordAloneGoes) {
  Registry registry;
  const struct {
    std::string in, want;
  } cases[] = {
      {"mysql -u root -p'Pw x1' app", "mysql -u root -p'[REDACTED]' app"},
      {R"({"cmd":"mysql -p\"Pw x2\" app"})", R"({"cmd":"mysql -p\"[REDACTED]\" app"})"},
      {"sudo mysql -pPw-x3 app", "sudo mysql -p[REDACTED] app"},
      {"127.0.0.1:6379> AUTH kavrel Pw-x4", "127.0.0.1:6379> AUTH [REDACTED] [REDACTED]"},
      {"redis-cli -a Pw-x5 --no-auth-warning ping", "redis-cli -a [REDACTED] --no-auth-warning ping"},
      {"openssl rsa -passin pass:Pw-x6 -passout env:KEY_PW", "openssl rsa -passin pass:[REDACTED] -passout env:KEY_PW"},
      {"['pg_dump', '--no-password', 'dbhost']", "['pg_dump', '--no-password', 'dbhost']"},
      {"openssl x -passout 'pass:S3cret PW' -in k", "openssl x -passout 'pass:[REDACTED]' -in k"},
      {"docker login -p=S3cretPW ghcr.io", "docker login -p=[REDACTED] ghcr.io"},
  };
  // Each expected output must match exactly, and the input is printed on a mismatch.
  for (const auto& c : cases) EXPECT_EQ(registry.Redact(c.in), c.want) << c.in;
  // Shared cases of command-line text, each with the exact text it should show after redaction.
  for (const auto& c : qox::testing::kCommandLineTexts) EXPECT_EQ(registry.Redact(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace qox::redact::commands_test
