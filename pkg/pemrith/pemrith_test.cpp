/*
 * Tests the runners that write the embedded metadata tool to a temporary executable copy, run it
 * with an argument vector, and tee its output to the caller's writer and to telemetry. Each
 * fixture points TMPDIR at a fresh directory, so an empty directory after a run shows the copy was
 * removed. Scripts record their arguments in the file named by QOX_TEST_ARGV_FILE. The tests cover
 * argument vectors, failure output, where the copy lives and its mode, removal of abandoned
 * copies, cancellation, commit reports and the step after a commit. The quoting and kind-word
 * helpers are tested on their own.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/settings.h"
#include "pkg/json/json.h"
#include "pkg/log/log.h"
#include "pkg/pemrith/internal.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/process/process.h"
#include "pkg/telemetry/telemetry.h"
#include "tests/support/harness.h"

namespace qox::pemrith::pemrith_test {
namespace {

using qox::testing::ReadAll;
using qox::testing::ScopedEnv;
using qox::testing::TempDir;
using qox::testing::WriteAll;
namespace fs = std::filesystem;

// Lists names only, without recursing, in directory order; callers sort before comparing whole
// lists, and an empty result means no copy was left behind.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Splits NUL-terminated items.
std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // A trailing piece with no NUL after it is dropped. Empty items survive, so "a\0\0b" gives {"a",
  // ""}; this is why kRecordArgs ends every argument, including the last, with a NUL.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A private temporary directory (TMPDIR) for the copies, and a place for
// what the scripts record.
class PemrithTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  TempDir work_;
  // Members initialise in declaration order, so tmp_ exists before its path is exported, and the
  // previous TMPDIR comes back when the fixture is destroyed.
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  // Depends on work_ being declared, and so constructed, earlier.
  fs::path record_ = work_.path() / "record";
  ScopedEnv recordEnv_{"QOX_TEST_ARGV_FILE", record_.string()};
  // Receives what the runner tees from the tool's stdout and stderr.
  std::ostringstream out_;
  telemetry::CliEvent event_;
  // Held by the fixture so the script text lives as long as the test; each MakeCall replaces it.
  std::string image_;

  // The project directory has a blank and a quote to exercise quoting. Because no project root
  // marker exists there, the stat in invokeBinary fails and no project lock is taken.
  Call MakeCall(const std::string& script) {
    image_ = "#!/bin/sh\n" + script;
    return Call{.Context = runctx::Background(),
                .Event = &event_,
                .Out = &out_,
                .ProjectDir = "/proj dir/it's",
                .Image = image_};
  }
};

// The script writes its arguments (without $0) NUL-separated.
constexpr const char* kRecordArgs = "printf '%s\\0' \"$@\" > \"$QOX_TEST_ARGV_FILE\"\n";

TEST_F(PemrithTest, EachRunnerPassesItsArgumentVector) {
  // Values with blanks, quotes, shell characters and empty values arrive as
  // one argument each, unchanged.
  const std::string sg = "/p/a b/sub'graph.yaml";
  const std::string weird = "x \"y\" $HOME `id`; \\z";
  struct Case {
    const char* name;
    std::function<Err(const Call&)> run;
    std::vector<std::string> want;
  };
  // Mirrors InternalArgs: every link and entity command begins with these five values.
  std::vector<std::string> head{"internal", "--projectDir", "/proj dir/it's", "--subgraphManifest", sg};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // The cases show the rules: fk flags appear only when both fk values are set. Update puts
  // --pattern before the verb. Codemods omit the flag for an empty manifest path and always put
  // the subgraph flag before the supergraph flag. Prefix renames pass empty values through.
  // "--artists" arrives as a plain value.
  std::vector<Case> cases{
      {"TrackAllEntities", [&](const Call& c) { return TrackAllEntities(c, {sg, weird}); },
       with({"update", "dataconnectorlink", weird})},
      {"ShowDataConnectorLink", [&](const Call& c) { return ShowDataConnectorLink(c, {sg, "mydb"}); },
       with({"show", "dataconnectorlink", "mydb"})},
      {"AddModel", [&](const Call& c) { return AddModel(c, {sg, "mydb", "user*", "glob"}); },
       with({"add", "model", "--cl", "mydb", "--name", "user*", "--pattern", "glob"})},
      {"AddModel empty values", [&](const Call& c) { return AddModel(c, {sg, "", "", ""}); },
       with({"add", "model", "--cl", "", "--name", "", "--pattern", ""})},
      {"AddCommand", [&](const Call& c) { return AddCommand(c, {sg, "mydb", weird, "literal"}); },
       with({"add", "command", "--cl", "mydb", "--name", weird, "--pattern", "literal"})},
      {"AddRelationship with both fk values",
       [&](const Call& c) { return AddRelationship(c, {sg, "mydb", "albums", "glob", "fk_a", "--artists"}); },
       with({"add", "relationship", "--cl", "mydb", "--name", "albums", "--pattern", "glob", "--fk-name", "fk_a",
             "--fk-collection", "--artists"})},
      {"AddRelationship with one fk value",
       [&](const Call& c) { return AddRelationship(c, {sg, "mydb", "albums", "glob", "fk_a", ""}); },
       with({"add", "relationship", "--cl", "mydb", "--name", "albums", "--pattern", "glob"})},
      {"AddRelationship with the other fk value",
       [&](const Call& c) { return AddRelationship(c, {sg, "mydb", "albums", "glob", "", "artists"}); },
       with({"add", "relationship", "--cl", "mydb", "--name", "albums", "--pattern", "glob"})},
      {"UpdateModel", [&](const Call& c) { return UpdateModel(c, {sg, "Albums", "literal"}); },
       with({"--pattern", "literal", "update", "model", "Albums"})},
      {"UpdateCommand", [&](const Call& c) { return UpdateCommand(c, {sg, "*", "glob"}); },
       with({"--pattern", "glob", "update", "command", "*"})},
      {"UpgradeObjectBoolExpsCodemod neither",
       [&](const Call& c) { return UpgradeObjectBoolExpsCodemod(c, {}); },
       {"metadata", "upgrade", "20240907_upgrade_object_boolean_expression_types", "--projectDir",
        "/proj dir/it's"}},
      {"UpgradeObjectBoolExpsCodemod subgraph only",
       [&](const Call& c) { return UpgradeObjectBoolExpsCodemod(c, {"", sg}); },
       {"metadata", "upgrade", "20240907_upgrade_object_boolean_expression_types", "--projectDir",
        "/proj dir/it's", "--subgraphManifest", sg}},
      {"UpgradeGraphqlConfigAggregateCodemod supergraph only",
       [&](const Call& c) { return UpgradeGraphqlConfigAggregateCodemod(c, {"/p/super graph.yaml", ""}); },
       {"metadata", "upgrade", "20240907_upgrade_graphqlconfig_aggregate", "--projectDir", "/proj dir/it's",
        "--supergraphManifest", "/p/super graph.yaml"}},
      {"UpgradeGraphqlConfigAggregateCodemod both",
       [&](const Call& c) { return UpgradeGraphqlConfigAggregateCodemod(c, {"/p/super.yaml", sg}); },
       {"metadata", "upgrade", "20240907_upgrade_graphqlconfig_aggregate", "--projectDir", "/proj dir/it's",
        "--subgraphManifest", sg, "--supergraphManifest", "/p/super.yaml"}},
      {"RenameGraphqlPrefixes with empty values",
       [&](const Call& c) { return RenameGraphqlPrefixes(c, {sg, "", "app_", weird, ""}); },
       {"metadata", "upgrade", "rename_graphql_prefixes", "--projectDir", "/proj dir/it's", "--subgraphManifest",
        sg, "--fromGraphqlRootField", "", "--graphqlRootField", "app_", "--fromGraphqlTypeName", weird,
        "--graphqlTypeName", ""}},
      {"GetCompatibilityConfigDate", [&](const Call& c) {
         // Turns the Result into an Err so this runner fits the table's signature.
         auto date = GetCompatibilityConfigDate(c);
         return date ? Err() : date.error();
       },
       {"compatibility-config-date"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's record so a stale file cannot satisfy this case.
    fs::remove(record_);
    Call call = MakeCall(kRecordArgs);
    ASSERT_FALSE(c.run(call)) << c.name;
    EXPECT_EQ(SplitNul(ReadAll(record_)), c.want);
    // The copy must be gone once the runner returns, on every path.
    EXPECT_TRUE(Entries(tmp_.path()).empty());
  }
}

// Output reaches the writer byte for byte, escapes included. The telemetry payload gets the same
// text with the terminal escape sequences removed. stderr is teed along with stdout, and the error
// is wrapped by addEntity.
TEST_F(PemrithTest, FailureTeesOutputAndRecordsItWithoutEscapes) {
  Call call = MakeCall("printf '\\033[1;31mno such collection\\033[0m\\n'\necho 'see: docs' >&2\nexit 1\n");
  Err err = AddModel(call, {"/p/sg.yaml", "mydb", "users", "glob"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "error adding model: exit status 1");
  EXPECT_EQ(out_.str(), "\033[1;31mno such collection\033[0m\nsee: docs\n");
  EXPECT_EQ(event_.Payload()["error-context"], "no such collection\nsee: docs\n");
  EXPECT_TRUE(Entries(tmp_.path()).empty());
}

// invokeBinary adds error-context only when the run fails.
TEST_F(PemrithTest, SuccessLeavesThePayloadAlone) {
  Call call = MakeCall("echo done\n");
  ASSERT_FALSE(ShowDataConnectorLink(call, {"/p/sg.yaml", "mydb"}));
  EXPECT_EQ(out_.str(), "done\n");
  EXPECT_FALSE(event_.Payload().contains("error-context"));
}

// For a script started through its #! line, $0 is the path the runner executed, which is the
// absolute path of the copy. The copy's mode comes from the fchmod to 0700.
TEST_F(PemrithTest, TheCopyIsPrivateInTheTemporaryDirectoryWhileItRuns) {
  Call call = MakeCall("printf '%s\\n' \"$0\"\nstat -c '%a' \"$0\"\n");
  ASSERT_FALSE(TrackAllEntities(call, {"/p/sg.yaml", "mydb"}));
  std::istringstream lines(out_.str());
  std::string path, mode;
  std::getline(lines, path);
  std::getline(lines, mode);
  EXPECT_EQ(fs::path(path).parent_path(), tmp_.path());
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("qox-pemrith")) << path;
  EXPECT_EQ(mode, "700");
  EXPECT_TRUE(Entries(tmp_.path()).empty());
}

// A copy that a killed qox left behind goes with the next run: one of this
// user's, a minute old and held by no run. A copy in use is locked.
TEST_F(PemrithTest, TheNextRunRemovesAbandonedCopies) {
  // Makes a fake copy whose modification time is the given number of seconds in the past.
  auto aged = [&](const std::string& name, int seconds) {
    fs::path p = tmp_.path() / name;
    WriteAll(p, "#!/bin/sh\n");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    return p;
  };
  // Old, unlocked, a regular file of this user, and named by the prefix plus six alphanumerics:
  // the only one removed.
  aged("qox-pemrithAbAnDn", 120);
  // Kept, because the shared lock taken below makes the cleaner's LOCK_EX|LOCK_NB fail.
  fs::path held = aged("qox-pemrithHeLdBy", 120);
  // Kept: at 5 seconds it is newer than the 60-second cutoff.
  aged("qox-pemrithYoUnGr", 5);
  // Kept: its suffix "-other" has six characters but contains '-', which is not alphanumeric.
  aged("qox-pemrith-other", 120);
  // Kept: O_NOFOLLOW makes openat fail on the symlink, so the cleaner skips it.
  fs::create_symlink(held, tmp_.path() / "qox-pemrithLiNkEd");
  int lockFd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_SH), 0);

  // The runner holds a shared lock on its own copy while it lives, so the script's non-blocking
  // exclusive flock on "$0" fails.
  Call call = MakeCall("flock -n -x \"$0\" true && echo unlocked || echo locked\n");
  ASSERT_FALSE(TrackAllEntities(call, {"/p/sg.yaml", "mydb"}));
  ::close(lockFd);
  EXPECT_EQ(out_.str(), "locked\n");
  auto left = Entries(tmp_.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"qox-pemrith-other", "qox-pemrithHeLdBy", "qox-pemrithLiNkEd",
                                            "qox-pemrithYoUnGr"}));
}

// This program is not a script, so it sees argv[0] as the runner set it: the base name, with no
// directory part.
TEST_F(PemrithTest, TheProgramStartsWithItsBaseNameAsArgvZero) {
  std::string image = ReadAll(QOX_TEST_PRINT_ARGV);
  Call call{.Context = runctx::Background(), .Event = &event_, .Out = &out_, .ProjectDir = "/p", .Image = image};
  auto date = GetCompatibilityConfigDate(call);
  ASSERT_TRUE(date) << date.error().Message();
  auto argv = SplitNul(ReadAll(record_));
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_TRUE(argv[0].starts_with("qox-pemrith")) << argv[0];
  EXPECT_EQ(argv[0].find('/'), std::string::npos) << argv[0];
  EXPECT_EQ(argv[1], "compatibility-config-date");
}

// The relative TMPDIR is resolved against the working directory through fsutil::Abs.
TEST_F(PemrithTest, ARelativeTemporaryDirectoryIsMadeAbsolute) {
  fs::path cwd = fs::current_path();
  fs::current_path(work_.path());
  fs::create_directory(work_.path() / "rel");
  ScopedEnv rel("TMPDIR", "rel");
  Call call = MakeCall("printf '%s\\n' \"$0\"\n");
  Err err = TrackAllEntities(call, {"/p/sg.yaml", "mydb"});
  // The working directory is restored before any ASSERT can return early.
  fs::current_path(cwd);
  ASSERT_FALSE(err);
  // Drops the trailing newline printed after $0.
  EXPECT_EQ(fs::path(out_.str().substr(0, out_.str().size() - 1)).parent_path(), work_.path() / "rel");
  EXPECT_TRUE(Entries(work_.path() / "rel").empty());
}

// With TMPDIR pointing at a regular file, mkostemp fails. invokeBinary returns that error before
// the tool or the tee exists, so nothing is recorded and no error-context is added.
TEST_F(PemrithTest, AnUnwritableTemporaryDirectoryStartsNothing) {
  fs::path file = work_.path() / "not-a-dir";
  WriteAll(file, "");
  ScopedEnv bad("TMPDIR", file.string());
  Call call = MakeCall("touch \"$QOX_TEST_ARGV_FILE\"\n");
  Err err = ShowDataConnectorLink(call, {"/p/sg.yaml", "mydb"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("error showing details of DataConnectorLink: error creating temp binary: "))
      << err.Message();
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(event_.Payload().contains("error-context"));
}

TEST_F(PemrithTest, CancellingEndsTheToolAndRemovesTheCopy) {
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  // The script shrugs off TERM, so that it is still running once cancel()
  // returns (it ends with the KILL that follows).
  Call call = MakeCall("trap '' TERM\ntouch \"$QOX_TEST_ARGV_FILE\"\nsleep 30\n");
  call.Context = ctx;
  std::atomic<bool> returned{false};
  bool goneAtCancel = false, runningAtCancel = false;
  // Waits until the script has started, which is shown by the record file, or until the runner has
  // already returned.
  std::thread canceller([&, cancel = cancel] {
    while (!returned && !fs::exists(record_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An interrupt ends the process right after cancelling: the copy must be
    // gone by then, not only when the runner returns.
    cancel();
    // Must still be running: the script ignores TERM, so only the later KILL ends it.
    runningAtCancel = !returned;
    // The copy is removed by the cleanup registered with OnCancel, so it is already gone when
    // cancel() returns.
    goneAtCancel = Entries(tmp_.path()).empty();
  });
  auto start = std::chrono::steady_clock::now();
  Err err = UpdateModel(call, {"/p/sg.yaml", "Albums", "glob"});
  auto took = std::chrono::steady_clock::now() - start;
  returned = true;
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("error updating model: ")) << err.Message();
  EXPECT_TRUE(runningAtCancel);
  EXPECT_TRUE(goneAtCancel);
  EXPECT_LT(took, std::chrono::seconds(20));  // not the script's 30 seconds
  EXPECT_TRUE(Entries(tmp_.path()).empty());
  // Set because the run returned an error, whatever the cause.
  EXPECT_TRUE(event_.Payload().contains("error-context"));
}

// After exec, sleep has replaced the shell and does not ignore TERM, so the first signal ends it
// and the message names it.
TEST_F(PemrithTest, CancellingEndsASleepingTool) {
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  Call call = MakeCall("touch \"$QOX_TEST_ARGV_FILE\"\nexec sleep 30\n");
  call.Context = ctx;
  std::atomic<bool> returned{false};
  std::thread canceller([&, cancel = cancel] {
    while (!returned && !fs::exists(record_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Err err = ShowDataConnectorLink(call, {"/p/sg.yaml", "mydb"});
  auto took = std::chrono::steady_clock::now() - start;
  returned = true;
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "error showing details of DataConnectorLink: signal: terminated");
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(Entries(tmp_.path()).empty());
}

// Cancelled inside its commit, a tool that shrugs off TERM is let finish
// while the commit goes on; once it has ended, the KILL after the grace comes
// as for any tool.
TEST_F(PemrithTest, CancellingLetsACommitUnderWayFinish) {
  struct Case {
    const char* name;
    std::string script;
    std::string want;  // the error, empty for none
  } cases[] = {
      {"a commit going on past the grace",
       "printf B >&3\ni=0\nwhile [ $i -lt 30 ]; do sleep 0.1; printf . >&3; i=$((i+1)); done\nprintf DE >&3\n"
       "echo committed\n",
       ""},
      {"a commit over", "printf B.DE >&3\nsleep 30\n", "error updating model: signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    // Clears the previous case's output so the "committed" check sees only this run.
    out_.str("");
    auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
    // The script exits 9 unless the commit descriptor is announced as 3, matching the descriptor
    // the runner passes in ExtraFiles.
    Call call = MakeCall("trap '' TERM\n[ \"$QOX_PEMRITH_COMMIT_FD\" = 3 ] || exit 9\ntouch \"$QOX_TEST_ARGV_FILE\"\n" +
                         c.script);
    call.Context = ctx;
    std::atomic<bool> returned{false};
    std::thread canceller([&, cancel = cancel] {
      while (!returned && !fs::exists(record_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancel();
    });
    Err err = UpdateModel(call, {"/p/sg.yaml", "Albums", "glob"});
    returned = true;
    canceller.join();
    EXPECT_EQ(err ? err.Message() : "", c.want);
    if (c.want.empty()) {
      EXPECT_EQ(out_.str(), "committed\n");
    }
    EXPECT_TRUE(Entries(tmp_.path()).empty());
  }
}

// The rest of the caller's change follows a commit the tool reported done,
// also when the tool fails after it; never one that began and did not
// finish, and the log then says what the metadata files are.
TEST_F(PemrithTest, TheStepAfterTheCommitFollowsOnlyAWholeCommit) {
  const std::string notChanged =
      "The metadata tool stopped before putting its files in place: the metadata was not changed";
  const std::string someNew =
      "The metadata tool stopped part-way through putting its files in place: some metadata files are new and the "
      "others old";
  struct Case {
    const char* name;
    const char* script;
    bool after;        // the step after the commit ran
    std::string err;   // the run's error, empty for none
    std::string says;  // the log's line about the files, empty for none
  } cases[] = {
      {"done", "printf B.DE >&3\n", true, "", ""},
      {"done, then failed", "printf B.DE >&3\nexit 3\n", true, "error updating model: exit status 3", ""},
      {"no commit", "exit 0\n", false, "", ""},
      {"failed before its first file", "printf BE >&3\nexit 3\n", false, "error updating model: exit status 3",
       notChanged},
      {"killed after its first file", "printf B. >&3\nkill -KILL $$\n", false,
       "error updating model: signal: killed", someNew},
      {"ended well without finishing", "printf B >&3\n", false,
       "error updating model: the metadata tool did not finish writing its files", notChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<log::StringSink>();
    log::Logger logger = log::Logger::Json(sink);
    Call call = MakeCall(c.script);
    call.Logger = &logger;
    bool after = false;
    call.AfterCommit = [&]() -> Err {
      after = true;
      return nullptr;
    };
    Err err = UpdateModel(call, {"/p/sg.yaml", "Albums", "glob"});
    EXPECT_EQ(err ? err.Message() : "", c.err);
    EXPECT_EQ(after, c.after);
    const std::string lines = sink->str();
    // Each line must be present exactly when it is this case's expected line; Placed() picks
    // between the two.
    for (const std::string& line : {notChanged, someNew}) {
      EXPECT_EQ(lines.find(line) != std::string::npos, line == c.says) << lines;
    }
  }
}

// A call that only reads leaves nothing of the user's to take back while it
// runs: a run cut off by a closed output pipe then ends by SIGPIPE.
TEST_F(PemrithTest, OnlyACallThatMayWriteHasSomethingToTakeBack) {
  struct Case {
    const char* name;
    std::function<void(const Call&)> run;
    bool takingBack;
  } cases[] = {
      {"compatibility date", [](const Call& c) { (void)GetCompatibilityConfigDate(c); }, false},
      {"show", [](const Call& c) { (void)ShowDataConnectorLink(c, {"/p/sg.yaml", "mydb"}); }, false},
      {"update", [](const Call& c) { (void)UpdateModel(c, {"/p/sg.yaml", "Albums", "glob"}); }, true},
  };
  const fs::path go = work_.path() / "go";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    fs::remove(go);
    Call call = MakeCall("touch \"$QOX_TEST_ARGV_FILE\"\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n");
    // Starts as the wrong answer, so a PollFor that times out fails the expectation instead of
    // passing by default.
    bool seen = !c.takingBack;
    std::thread watcher([&] {
      // Samples the cleanup kind while the tool is blocked on the go file, then releases it.
      if (qox::testing::PollFor([&] { return fs::exists(record_); })) seen = process::TakingBack();
      WriteAll(go, "");
    });
    c.run(call);
    watcher.join();
    EXPECT_EQ(seen, c.takingBack);
    // Once the runner returns, its PendingCleanup is gone and nothing remains to take back.
    EXPECT_FALSE(process::TakingBack());
  }
}

// qox's end of the reports: inside a commit from its first byte to its
// last, as long as it goes on within the stall limit.
TEST(CommitReports, HoldWhileACommitGoesOn) {
  // With a stall limit of one second, InProgress goes false once a commit has gone a second
  // without a byte.
  auto reports = detail::CommitReports::Open(std::chrono::seconds(1));
  ASSERT_TRUE(reports) << reports.error().Message();
  detail::CommitReports& r = **reports;
  // Writes to the tool's end of the socket pair. Each InProgress call drains whatever is pending
  // on qox's end.
  auto say = [&](const char* bytes) { ASSERT_EQ(::write(r.ToolEnd(), bytes, strlen(bytes)), ssize_t(strlen(bytes))); };
  EXPECT_FALSE(r.InProgress());
  say("B");
  EXPECT_TRUE(r.InProgress());
  EXPECT_FALSE(r.Placed());
  say("..");
  EXPECT_TRUE(r.Placed());
  EXPECT_FALSE(r.Done());
  say("DE");
  EXPECT_FALSE(r.InProgress());
  EXPECT_TRUE(r.Done());
  // A new begin byte resets placed and done, so an earlier done does not carry over.
  say("B.");  // a commit that begins again is not done
  EXPECT_TRUE(r.InProgress());
  EXPECT_FALSE(r.Done());
  // No bytes arrive, so only the stall limit ends the in-progress state, even though the commit
  // never reported its end.
  EXPECT_TRUE(qox::testing::PollFor([&] { return !r.InProgress(); }));  // stalled
  // Any byte refreshes the last-progress time, which brings the commit back within the limit.
  say(".");
  EXPECT_TRUE(r.InProgress());
}

// GetCompatibilityConfigDate swaps Out for its own stream, so the writer sees nothing. The date is
// TrimSpace of the tool's output, and a failure comes back unwrapped, with the tool's output in
// the telemetry payload.
TEST_F(PemrithTest, CompatibilityDateIsTheTrimmedOutputAndNothingReachesTheWriter) {
  Call call = MakeCall("printf '2024-06-30\\n'\n");
  auto date = GetCompatibilityConfigDate(call);
  ASSERT_TRUE(date) << date.error().Message();
  EXPECT_EQ(*date, "2024-06-30");
  EXPECT_EQ(out_.str(), "");

  Call fails = MakeCall("echo 'no date' >&2\nexit 3\n");
  date = GetCompatibilityConfigDate(fails);
  ASSERT_FALSE(date);
  EXPECT_EQ(date.error().Message(), "exit status 3");
  EXPECT_EQ(event_.Payload()["error-context"], "no date\n");
  EXPECT_EQ(out_.str(), "");
}

// A default Call carries the embedded tool image. Its date must match the one the program is
// configured with.
TEST_F(PemrithTest, TheEmbeddedToolGivesTheConfiguredDate) {
  Call call{.Context = runctx::Background(), .Event = &event_, .Out = &out_};
  ASSERT_FALSE(call.Image.empty());
  auto date = GetCompatibilityConfigDate(call);
  ASSERT_TRUE(date) << date.error().Message();
  EXPECT_EQ(*date, settings::kCompatibilityDate);
  EXPECT_TRUE(Entries(tmp_.path()).empty());
}

// The Debug line comes from exec::WithLogEvent with shell-quoted values. JSON escapes the
// backslash, so '\'' appears as '\\'' in the raw log text.
TEST_F(PemrithTest, TheDebugLineShowsTheCommandWithQuotedValues) {
  auto sink = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(sink);
  Call call = MakeCall("exit 0\n");
  call.Logger = &logger;
  ASSERT_FALSE(AddModel(call, {"/p/sg.yaml", "my db", "", "glob"}));
  std::string line = sink->str();
  EXPECT_NE(line.find("\"message\":\"Executing the command\""), std::string::npos) << line;
  EXPECT_NE(line.find(" internal --projectDir '/proj dir/it'\\\\''s' --subgraphManifest /p/sg.yaml add model --cl "
                      "'my db' --name '' --pattern glob\""),
            std::string::npos)
      << line;
}

// Values made only of letters, digits and _-.,/:=@%+ stay bare. Anything else, including the empty
// string, is single-quoted, and each quote becomes '\''.
TEST(Quoted, RendersValuesAsAShellReadsThemBack) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain/path-1.yaml", "plain/path-1.yaml"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME `id`; \\ \"q\"", "'$HOME `id`; \\ \"q\"'"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::quoted(c.in), c.want) << c.in;
}

// The match is exact and case-sensitive. "relationship" gives its own word only when adding, and
// every other type gives "model".
TEST(KindWord, FollowsTheEntityType) {
  EXPECT_EQ(detail::KindWord("functionOrProcedure", true), "command");
  EXPECT_EQ(detail::KindWord("functionOrProcedure", false), "command");
  EXPECT_EQ(detail::KindWord("relationship", true), "relationship");
  EXPECT_EQ(detail::KindWord("relationship", false), "model");
  EXPECT_EQ(detail::KindWord("collection", true), "model");
  EXPECT_EQ(detail::KindWord("FunctionOrProcedure", true), "model");
}

}  // namespace
}  // namespace qox::pemrith::pemrith_test
