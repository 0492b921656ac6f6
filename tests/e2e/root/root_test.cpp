// The built binary as a whole process: help, version, exit statuses, the
// usage event, plugin dispatch, signals, crashes and the update notice.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "pkg/version/version.h"
#include "tests/support/fake_collector.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing::root_test {
namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

// A file's size and SHA-256, or why it cannot be read: what two binaries are
// compared by, so that a failure prints two short lines.
std::string SizeAndDigest(const fs::path& p) {
  // An unreadable file yields a message instead of a digest, so comparing two paths still fails
  // with readable text rather than stopping the test.
  std::ifstream in(p, std::ios::binary);
  if (!in) return "cannot read " + p.string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  std::uintmax_t size = 0;
  // `read` returns false on the last partial chunk, but `gcount` is still above zero, so the tail
  // is hashed too. For example, a 70000-byte file is read as one full 65536-byte chunk and then a
  // 4464-byte one.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    size += static_cast<std::uintmax_t>(in.gcount());
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  // Each byte becomes two lowercase hex digits, high nibble first, so 0xa7 gives "a7". The 32
  // bytes of a SHA-256 give 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return std::to_string(size) + " bytes, sha256 " + hex;
}

// Installs a shell script as "trelvo-" plus the name in the sandbox's plugin bin directory, with
// owner read, write and execute. The test below runs the word "foo-bar" against the file
// "trelvo-foo_bar", so the dash-to-underscore match is part of what it checks.
void WritePlugin(const Sandbox& sb, const std::string& name, const std::string& script) {
  fs::path bin = sb.home() / ".qox" / "plugins" / "bin";
  fs::create_directories(bin);
  WriteAll(bin / ("trelvo-" + name), "#!/bin/sh\n" + script);
  fs::permissions(bin / ("trelvo-" + name), fs::perms::owner_all);
}

// With no arguments the binary prints help and exits 0.
TEST(Root, HelpListsTheGroupsInOrder) {
  Sandbox sb;
  RunResult r = sb.Run({});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t at = 0;
  for (const char* title : {"QOX operations", "Metadata operations", "Authentication operations",
                            "Utility operations", "Other operations"}) {
    // Each search starts where the previous title was found, so the titles must appear in this
    // order. The surrounding newlines make only whole heading lines match.
    size_t found = r.out.find(std::string("\n") + title + "\n", at);
    ASSERT_NE(found, std::string::npos) << title << "\n" << r.out;
    at = found;
  }
  for (const char* cmd : {"  project ", "  supergraph ", "  connector-link ", "  codemod ", "  update-cli "}) {
    EXPECT_NE(r.out.find(cmd), std::string::npos) << cmd;
  }
  // These commands must be absent from the help listing.
  EXPECT_EQ(r.out.find("  internal "), std::string::npos);
  EXPECT_EQ(r.out.find("  docs "), std::string::npos);
}

TEST(Root, VersionFormsAgree) {
  Sandbox sb;
  // Only the first line of standard output is compared for each of the three spellings.
  for (const auto& args : {std::vector<std::string>{"version"}, {"-v"}, {"--version"}}) {
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "QOX CLI Version: " + version::FromBuild().CLI + "\n")
        << args[0];
  }
  RunResult j = sb.Run({"version", "--out", "JSON"});
  // Parsing stops at the last '}', so anything printed after the JSON object is ignored. The
  // upper-case "JSON" value must also be accepted.
  EXPECT_EQ(nlohmann::json::parse(j.out.substr(0, j.out.rfind('}') + 1))["version"], version::FromBuild().CLI);
}

TEST(Root, UnknownCommandIsOneJsonErrorLine) {
  Sandbox sb;
  FakeCollector collector;
  sb.env = collector.Env();
  RunResult r = sb.Run({"nosuch"});
  EXPECT_EQ(r.status, 1);
  // Non-JSON lines parse to discarded values and are dropped by the `is_object` filter.
  auto lines = JsonLines(r.err);
  std::vector<nlohmann::json> errors;
  for (const auto& l : lines) {
    if (l.is_object() && l.value("level", "") == "error") errors.push_back(l);
  }
  ASSERT_EQ(errors.size(), 1u) << r.err;
  EXPECT_EQ(errors[0]["message"], "unknown command \"nosuch\" for \"qox\"");
  auto events = collector.Events();
  // Even a failed dispatch records exactly one usage event, naming the root command and carrying
  // the same error text.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["command"], "qox");
  EXPECT_EQ(events[0]["is_error"], true);
  EXPECT_EQ(events[0]["error"], "unknown command \"nosuch\" for \"qox\"");
}

TEST(Root, UsageEventCarriesFlagNamesNeverValues) {
  Sandbox sb;
  FakeCollector collector;
  sb.env = collector.Env();
  sb.env["TRELVO_QOX_CLIENT_NAME"] = "vscode";
  RunResult r = sb.Run({"version", "--out", "json", "--no-prompt"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  // The event lists flag names in this order, not in the order given on the command line, and the
  // value "json" must appear nowhere in the dumped event.
  EXPECT_EQ(events[0]["command"], "qox version --no-prompt --out");
  EXPECT_EQ(events[0]["is_error"], false);
  EXPECT_EQ(events[0]["payload"]["client_name"], "vscode");
  EXPECT_GT(events[0]["payload"]["time-taken"].get<int64_t>(), 0);
  EXPECT_EQ(events[0].dump().find("json\""), std::string::npos);
}

TEST(Root, FailedRunRecordsTheErrorRecord) {
  Sandbox sb;
  FakeCollector collector;
  sb.env = collector.Env();
  RunResult r = sb.Run({"update-cli", "--version", "not-a-version"});
  EXPECT_EQ(r.status, 1);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["is_error"], true);
  // The event's error field is itself a JSON string, holding the operation, the message and the
  // source location.
  auto rec = nlohmann::json::parse(events[0]["error"].get<std::string>());
  EXPECT_EQ(rec["op"], "command: qox update-cli.RunE");
  EXPECT_EQ(rec["err"], "Unable to parse version: \"not-a-version\"");
  // The source location is the repository's own path of the file, never the
  // build machine's.
  std::string file = rec["location"]["file"];
  EXPECT_TRUE(file.starts_with("commands/")) << file;
  // The location must name a real file relative to the parent of `QOX_TEST_SOURCE_DIR`.
  EXPECT_TRUE(fs::is_regular_file(fs::path(QOX_TEST_SOURCE_DIR).parent_path() / file)) << file;
}

TEST(PluginWords, UnknownWordRunsAnInstalledPlugin) {
  Sandbox sb;
  FakeCollector collector;
  sb.env = collector.Env();
  WritePlugin(sb, "foo_bar",
              "printf '%s|' \"$@\" > \"$HOME/args\"\n"
              "env | grep '^TRELVO_PLUGIN_' | sort > \"$HOME/env\"\n"
              "exit 0\n");
  // The plugin receives only the words after its own name, and the script records them joined by
  // '|'.
  RunResult r = sb.Run({"foo-bar", "baz", "--x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(sb.home() / "args"), "baz|--x|");
  std::string env = ReadAll(sb.home() / "env");
  // Entries without a trailing newline are checked only up to the '=', because their values differ
  // from run to run. The PAT entry is empty because no token is set in this sandbox.
  for (const char* var : {"TRELVO_PLUGIN_QOX_PAT=\n", "TRELVO_PLUGIN_PARENT_CLI=qox\n",
                          "TRELVO_PLUGIN_DISABLE_TELEMETRY=false\n", "TRELVO_PLUGIN_INSTANCE_ID=",
                          "TRELVO_PLUGIN_EXECUTION_ID=", "TRELVO_PLUGIN_DATA_API_URL=http://127.0.0.1:9/v1/graphql\n"}) {
    EXPECT_NE(env.find(var), std::string::npos) << var << " in\n" << env;
  }
  // A run handed to a plugin records no usage event.
  EXPECT_TRUE(collector.Events().empty());

  WritePlugin(sb, "failing", "exit 3\n");
  RunResult f = sb.Run({"failing"});
  EXPECT_EQ(f.status, 1);
  // A plugin exiting with 3 makes qox exit with 1, and standard error ends with the plugin's exit
  // status.
  EXPECT_EQ(f.err.substr(f.err.size() - std::string("exit status 3\n").size()), "exit status 3\n") << f.err;
  EXPECT_TRUE(collector.Events().empty());
}

TEST(PluginWords, KnownCommandsAndPathWordsNeverReachAPlugin) {
  Sandbox sb;
  WritePlugin(sb, "version", "echo plugin; exit 0\n");
  // The built-in command wins over a plugin file of the same name.
  RunResult r = sb.Run({"version"});
  EXPECT_EQ(r.out.find("plugin"), std::string::npos);
  // A word that would leave the plugin directory is not a plugin name.
  fs::create_directories(sb.home() / "evil");
  WriteAll(sb.home() / "evil" / "x", "#!/bin/sh\necho escaped\n");
  fs::permissions(sb.home() / "evil" / "x", fs::perms::owner_all);
  // Resolved from the plugin bin directory, the three "../" climb bin, plugins and .qox, landing
  // on home/evil/x. The run must fail without executing that file.
  RunResult e = sb.Run({"../../../evil/x"});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out.find("escaped"), std::string::npos);
}

// An interrupt, a terminate or a hang-up (a closed terminal, a dropped SSH
// session), sent to the whole foreground group as a terminal sends it, ends
// the run the same way.
TEST(Signals, InterruptEndsTheRunWithAnEvent) {
  // Each signal gets a fresh sandbox and collector, so events from one case cannot leak into the
  // next.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox sb;
    FakeCollector collector;
    sb.env = collector.Env();
    WritePlugin(sb, "slow", "touch \"$HOME/started\"\nsleep 30\n");
    fs::path marker = sb.home() / "started";
    RunResult r = sb.RunWhile({"slow"}, [&](pid_t pid) {
      // Waits up to 600 × 20 ms = 12 s for the plugin's marker, so the signal arrives while the
      // plugin sleeps. If the marker never appears, the signal is sent anyway. A negative pid
      // signals the whole process group.
      for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(-pid, sig);
    });
    // All three signals end the run with 1, the interruption message and one event that still
    // carries its duration.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Process interrupted. Terminating gracefully..."), std::string::npos) << r.err;
    auto events = collector.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0]["payload"].contains("time-taken"));
  }
}

// Started with the hang-up ignored (under nohup), qox and what it runs stay
// deaf to it: the plugin finishes and so does the run.
TEST(Signals, AHangUpIgnoredFromTheStartStaysIgnored) {
  Sandbox sb;
  WritePlugin(sb, "slow",
              "touch \"$HOME/started\"\nwhile [ ! -e \"$HOME/go\" ]; do sleep 0.02; done\necho finished\n");
  const fs::path started = sb.home() / "started";
  // The shell ignores SIGHUP and then execs qox with "slow" as its argument. An ignored
  // disposition survives exec, so qox starts with the signal already ignored.
  RunResult r = RunProgram({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", QoxBinary(), "slow"},
                           sb.Environment(), sb.work(), "", std::chrono::seconds(120), [&](pid_t pid) {
                             // The hang-up is sent only once the plugin has started. The "go" file
                             // is written in either case, so the plugin's loop ends.
                             if (PollFor([&] { return fs::exists(started); })) kill(-pid, SIGHUP);
                             WriteAll(sb.home() / "go", "");
                           });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "finished\n")) << r.out;
  EXPECT_EQ(r.err.find("Process interrupted"), std::string::npos) << r.err;
}

// The per-run plugin download area (made here by a test hook) is removed on
// every way out: a normal end, an error, the end of a plugin, an interrupt.
TEST(PluginWords, DownloadAreaIsRemovedOnEveryWayOut) {
  Sandbox sb;
  TempDir tmp;
  // A fresh TMPDIR makes any leftover from a run visible to `left()`, which is true whenever the
  // directory is not empty.
  sb.env["TMPDIR"] = tmp.path().string();
  sb.env["TRELVO_QOX_TEST_PLUGIN_DOWNLOADS"] = "1";
  WritePlugin(sb, "listing", "ls \"$TMPDIR\"\n");
  WritePlugin(sb, "waiting", "ls \"$TMPDIR\" > \"$HOME/listing\"\nsleep 30\n");
  auto left = [&] { return fs::directory_iterator(tmp.path()) != fs::directory_iterator(); };

  EXPECT_EQ(sb.Run({"version"}).status, 0);
  EXPECT_FALSE(left());
  EXPECT_EQ(sb.Run({"context", "get", "project"}).status, 1);  // no project here
  EXPECT_FALSE(left());

  RunResult plugin = sb.Run({"listing"});
  EXPECT_EQ(plugin.status, 0) << plugin.err;
  EXPECT_TRUE(plugin.out.starts_with("qox-plugins-")) << plugin.out;  // it existed while the plugin ran
  EXPECT_FALSE(left());

  fs::path listing = sb.home() / "listing";
  RunResult interrupted = sb.RunWhile({"waiting"}, [&](pid_t pid) {
    // Waits up to 12 s for the plugin to write its listing, which shows the area existed while it
    // ran, and then interrupts the group.
    for (int i = 0; i < 600 && ReadAll(listing).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-pid, SIGINT);
  });
  EXPECT_EQ(interrupted.status, 1) << interrupted.err;
  EXPECT_TRUE(ReadAll(listing).starts_with("qox-plugins-")) << ReadAll(listing);
  EXPECT_FALSE(left());
}

// A project directory that cannot be entered fails the run before any command output: one error
// line on standard error, nothing on standard output and no usage event.
TEST(StartUp, UnusableProjectDirectory) {
  Sandbox sb;
  FakeCollector collector;
  sb.env = collector.Env();
  sb.env["TRELVO_QOX_PROJECT_DIRECTORY"] = "/nope";
  RunResult r = sb.Run({"version"});
  EXPECT_EQ(r.status, 1);
  auto lines = JsonLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["message"],
            "Failed to change directory to TRELVO_QOX_PROJECT_DIRECTORY \"/nope\": chdir /nope: no such file or "
            "directory");
  EXPECT_TRUE(collector.Events().empty());
  EXPECT_TRUE(r.out.empty());
}

TEST(StartUp, LogLevelBeforeTheCommandAppliesFromSetup) {
  Sandbox sb;
  RunResult r = sb.Run({"--log-level", "debug", "version"});
  EXPECT_EQ(r.status, 0);
  // A log level given before the command already applies during setup, so the debug "execution id"
  // line appears.
  EXPECT_NE(r.err.find("\"message\":\"execution id: "), std::string::npos) << r.err;
  // The level is also honoured when it follows an unknown word: with logging disabled the "unknown
  // command" line is gone, while the exit status stays 1.
  RunResult quiet = sb.Run({"nosuch", "--log-level", "disabled"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.find("unknown command"), std::string::npos) << quiet.err;
}

TEST(Crash, ForcedCrashIsReportedAndEndsWithOne) {
  FakeServer sink;
  std::mutex mu;
  std::vector<nlohmann::json> reports;
  // Collects crash reports posted to "/api/<number>/store/". Reports arrive on the server's
  // threads, so every access to the list takes `mu`. The DSN below targets project 3 on this
  // server.
  sink.server().Post(R"(/api/(\d+)/store/)", [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard l(mu);
    reports.push_back(nlohmann::json::parse(r.body, nullptr, false));
    w.set_content("{}", "application/json");
  });
  sink.Start();
  struct Case {
    const char* kind;
    bool lineShown;       // the fatal line reaches standard error
    bool reportExpected;  // the report surely reaches the sink
  };
  // The last two crash while another thread holds a lock the ending needs
  // (the logger's, the heap's): the run still ends with 1, within a bounded
  // time (a hang would be cut by the harness and show as a signal).
  for (const Case& c : {Case{"exception", true, true}, Case{"internal", true, true}, Case{"signal", true, true},
                        Case{"signal-logger-busy", false, true}, Case{"signal-in-malloc", false, false}}) {
    Sandbox sb;
    sb.env["TRELVO_QOX_CRASH_REPORT_DSN"] = "http://k@127.0.0.1:" + std::to_string(sink.port()) + "/3";
    sb.env["TRELVO_QOX_TEST_CRASH"] = c.kind;
    // Under AddressSanitizer this leaves segmentation faults to the binary's own handler and keeps
    // leak reports out of the output.
    sb.env["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0";
    {
      // Reports from the previous case are cleared under the lock before the next run.
      std::lock_guard l(mu);
      reports.clear();
    }
    // The 30-second bound turns a hang in the crash path into a failure reported as a signal.
    RunResult r = RunProgram({QoxBinary(), "version"}, sb.Environment(), sb.work(), "", std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << c.kind << "\n" << r.err;
    if (c.lineShown) {
      EXPECT_NE(r.err.find("QOX CLI had a problem and crashed. We have received a crash report and are working on "
                           "the fix"),
                std::string::npos)
          << c.kind << "\n" << r.err;
    }
    std::lock_guard l(mu);
    if (c.reportExpected) {
      EXPECT_EQ(reports.size(), 2u) << c.kind;
    }
    // Even where two reports are not required, whenever they do arrive the second must begin with
    // "panic occurred: ".
    if (reports.size() == 2) {
      EXPECT_EQ(reports[1]["message"]["formatted"].get<std::string>().rfind("panic occurred: ", 0), 0u);
    }
  }
}

// Serves a release index announcing v2.12.0 and counts how often it is fetched. Any Linux asset of
// that version returns the bytes of /bin/true, so an update installs a small runnable file.
// `checks` is atomic because the server thread increments it while the test reads it.
class ReleaseLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.server().Get("/qox/cli/v4/latest.json", [this](const httplib::Request&, httplib::Response& w) {
      ++checks;
      w.set_content(R"({"latest":"v2.12.0"})", "application/json");
    });
    fake.server().Get(R"(/qox/cli/v4/v2\.12\.0/cli-qox-linux-.*)", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(ReadAll("/bin/true"), "application/octet-stream");
    });
    fake.Start();
    // Every sandbox run in these tests looks for releases on the fake server.
    sb.env["TRELVO_QOX_RELEASE_LOCATION"] = fake.url();
  }
  Sandbox sb;
  FakeServer fake;
  std::atomic<int> checks = 0;
};

TEST_F(ReleaseLocation, NoticeAtMostEveryTwoHours) {
  RunResult first = sb.Run({"version"});
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.out.find("A new version (v2.12.0) is available for the QOX CLI, to update run: qox update-cli"),
            std::string::npos)
      << first.out;
  RunResult second = sb.Run({"version"});
  // An immediate second run neither shows the notice nor fetches the index again, and the time of
  // the check is kept under .qox.
  EXPECT_EQ(second.out.find("A new version"), std::string::npos);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(fs::exists(sb.home() / ".qox" / "last_update_check_at"));
}

TEST_F(ReleaseLocation, UpdateCliReplacesACopyOfTheBinary) {
  // The update works on a copy, so the built binary used by other tests is never replaced.
  fs::path copy = sb.work() / "bin" / "qox";
  fs::create_directories(copy.parent_path());
  fs::copy_file(QoxBinary(), copy);
  std::vector<std::string> argv{copy.string(), "update-cli"};
  RunResult r = RunProgram(argv, sb.Environment(), sb.work());
  EXPECT_EQ(r.status, 0) << r.err;
  // After the update the copy matches /bin/true byte for byte, has mode 0755 and leaves no
  // ".qox.old" behind.
  EXPECT_EQ(SizeAndDigest(copy), SizeAndDigest("/bin/true"));
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(copy.parent_path() / ".qox.old"));

  // A second fresh copy is needed because the first one is now /bin/true.
  fs::path other = sb.work() / "bin2" / "qox";
  fs::create_directories(other.parent_path());
  fs::copy_file(QoxBinary(), other);
  // Only v2.12.0 assets are served, so asking for v9.9.9 fails with "could not find the release
  // asset" and must leave this copy identical to the built binary.
  RunResult missing = RunProgram({other.string(), "update-cli", "--version", "v9.9.9"}, sb.Environment(), sb.work());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("could not find the release asset"), std::string::npos) << missing.err;
  EXPECT_EQ(SizeAndDigest(other), SizeAndDigest(QoxBinary()));
}

}  // namespace
}  // namespace qox::testing::root_test

namespace qox::testing::root_test {
namespace {

TEST_F(ReleaseLocation, CompletionRunsNoHooks) {
  FakeCollector collector;
  sb.env.merge(collector.Env());
  RunResult r = sb.Run({"completion", "bash"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("bash completion"), std::string::npos);
  // Completion makes no release check.
  EXPECT_EQ(checks, 0);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  // The completion command joins the tree only when it runs, and its hooks do
  // not record the command line: the event names the root.
  EXPECT_EQ(events[0]["command"], "qox");
}

}  // namespace
}  // namespace qox::testing::root_test

namespace qox::testing::root_test {
namespace {

TEST(StartUp, UnsupportedProjectVersionPrintsTheUpgradeText) {
  Sandbox sb;
  sb.WriteFile("trelvo.yaml", "version: v2\n");
  RunResult r = sb.Run({"context", "get", "supergraph"});
  EXPECT_EQ(r.status, 1);
  const std::string text =
      "\nYour project directory seems to be outdated. QOX CLI versions v2.x only work with projects with config "
      "version v3. \nCheck this guide to know about the changes and the steps to upgrade your project:\n";
  // Standard error must begin with the upgrade text, and the JSON log starts at the first line
  // that opens with '{'.
  ASSERT_EQ(r.err.rfind(text, 0), 0u) << r.err;
  auto lines = JsonLines(r.err.substr(r.err.find("\n{")));
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0]["message"], "Project version \"v2\" is unsupported");
  // With the log level at fatal the text is still written, the error line not.
  RunResult quiet = sb.Run({"context", "get", "supergraph", "--log-level", "fatal"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.rfind(text, 0), 0u);
  EXPECT_EQ(quiet.err.find("unsupported"), std::string::npos);
}

}  // namespace
}  // namespace qox::testing::root_test
