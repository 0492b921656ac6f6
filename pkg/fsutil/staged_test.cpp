#include "pkg/fsutil/staged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/readfile.h"
#include "tests/support/harness.h"

namespace qox::fsutil::staged_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

// Every entry of dir (links as links) with its content.
std::map<std::string, std::string> Entries(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : ReadAll(e.path());
  return out;
}

TEST(StagedWriter, PutsEveryFileInPlaceAtCommit) {
  TempDir dir;
  const fs::path d = dir.path();
  WriteAll(d / "old", "old");
  ::chmod((d / "old").c_str(), 0640);
  WriteAll(d / "target", "t");
  fs::create_symlink("target", d / "link");
  {
    StagedWriter w;
    ASSERT_EQ(w.Stage((d / "old").string(), "first"), nullptr);
    ASSERT_EQ(w.Stage((d / "old").string(), "new"), nullptr);  // the later content wins
    ASSERT_EQ(w.Stage((d / "made").string(), "made", {.Exclusive = true}), nullptr);
    ASSERT_EQ(w.Stage((d / "link").string(), "through"), nullptr);
    EXPECT_EQ(w.Staged(), 3u);
    EXPECT_EQ(ReadAll(d / "old"), "old");  // nothing in place before the commit
    EXPECT_FALSE(fs::exists(d / "made"));
    ASSERT_EQ(w.Commit(), nullptr);
  }
  EXPECT_EQ(Entries(d), (std::map<std::string, std::string>{
                            {"old", "new"}, {"made", "made"}, {"link", "-> target"}, {"target", "through"}}));
  struct stat st {};
  ASSERT_EQ(::stat((d / "old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A failure while staging, at the commit's own checks, or a writer dropped
// without a commit: every target as it was, no staged file left.
TEST(StagedWriter, NothingChangesUnlessEveryFileIsStaged) {
  struct Case {
    std::string name;
    std::function<Err(StagedWriter&, const fs::path&)> run;
    std::string wantErr;
  };
  const Case cases[] = {
      {"a read-only target",
       [](StagedWriter& w, const fs::path& d) -> Err {
         ::chmod((d / "b").c_str(), 0444);
         if (Err e = w.Stage((d / "a").string(), "new")) return e;
         return w.Stage((d / "b").string(), "new");
       },
       "b: permission denied"},
      {"a directory in place of a target",
       [](StagedWriter& w, const fs::path& d) -> Err {
         if (Err e = w.Stage((d / "a").string(), "new")) return e;
         return w.Stage(d.string(), "new");
       },
       "is a directory"},
      {"a new name taken before the commit",
       [](StagedWriter& w, const fs::path& d) -> Err {
         if (Err e = w.Stage((d / "a").string(), "new")) return e;
         if (Err e = w.Stage((d / "c").string(), "new", {.Exclusive = true})) return e;
         WriteAll(d / "c", "theirs");
         return w.Commit();
       },
       "c: file exists"},
      {"no commit",
       [](StagedWriter& w, const fs::path& d) -> Err { return w.Stage((d / "a").string(), "new"); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.path() / "a", "a");
    WriteAll(dir.path() / "b", "b");
    auto before = Entries(dir.path());
    if (c.name.starts_with("a new name")) before["c"] = "theirs";
    {
      StagedWriter w;
      Err err = c.run(w, dir.path());
      if (c.wantErr.empty()) {
        EXPECT_EQ(err, nullptr);
      } else {
        ASSERT_NE(err, nullptr);
        EXPECT_NE(err.Message().find(c.wantErr), std::string::npos) << err.Message();
      }
    }
    EXPECT_EQ(Entries(dir.path()), before);
  }
}

// The watcher of rename passes hears that a pass is done only when every
// file was put in place.
std::string gSteps;
void RecordStep(CommitStep step) {
  gSteps += step == CommitStep::Begins ? "B" : step == CommitStep::Renamed ? "." : step == CommitStep::Done ? "D" : "E";
}

TEST(StagedWriter, TellsItsWatcherWhetherThePassIsDone) {
  struct Case {
    const char* name;
    bool failSecond;  // the second rename fails
    const char* want;
  } cases[] = {{"every file in place", false, "B..DE"}, {"a rename failing", true, "B.E"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path d = dir.path();
    StagedWriter w;
    ASSERT_EQ(w.Stage((d / "a").string(), "a"), nullptr);
    ASSERT_EQ(w.Stage((d / "b").string(), "b"), nullptr);
    int renames = 0;
    detail::beforeRename = [&](const std::string&) {
      // A directory that is not empty in place of the second target.
      if (++renames == 2 && c.failSecond) fs::create_directories(d / "b" / "taken");
    };
    gSteps.clear();
    WatchCommits(RecordStep);
    Err err = w.Commit();
    WatchCommits(nullptr);
    detail::beforeRename = nullptr;
    EXPECT_EQ(err != nullptr, c.failSecond);
    EXPECT_EQ(gSteps, c.want);
  }
}

// A run ended in the middle of a rename pass (the metadata tool's signal
// watcher ends it through RemoveStagedFiles) ends only once the pass has
// told its watcher its last step: files put in place are never left
// without the word that they are. The pass runs in a child, which the
// ending thread ends at once, as the tool's watcher does.
int gStepPipe = -1;
void SendStep(CommitStep step) {
  const char c = step == CommitStep::Begins ? 'B' : step == CommitStep::Renamed ? '.' : step == CommitStep::Done ? 'D' : 'E';
  (void)!::write(gStepPipe, &c, 1);
}

// Whether thread `tid` of this process waits (on the writers' lock).
bool Waiting(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

TEST(StagedWriter, ARunEndedInAPassEndsAfterItsLastWord) {
  TempDir dir;
  const fs::path d = dir.path();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    gStepPipe = fds[1];
    StagedWriter w;
    if (w.Stage((d / "a").string(), "a") || w.Stage((d / "b").string(), "b")) ::_exit(2);
    std::atomic<pid_t> ender{0};
    int renames = 0;
    detail::beforeRename = [&](const std::string&) {
      if (++renames == 1) {
        std::thread([&] {
          ender = static_cast<pid_t>(::syscall(SYS_gettid));
          RemoveStagedFiles();
          (void)!::write(gStepPipe, "X", 1);
          ::_exit(0);
        }).detach();
        return;
      }
      // The ending thread waits for the lock before the pass goes on.
      for (int k = 0; k < 20000 && !(ender != 0 && Waiting(ender)); ++k) std::this_thread::yield();
    };
    WatchCommits(SendStep);
    (void)w.Commit();
    // The ending thread ends the child.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::string steps;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) steps.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(steps, "B..DEX");
  EXPECT_EQ(ReadAll(d / "a"), "a");
  EXPECT_EQ(ReadAll(d / "b"), "b");
}

// Inside a Scope, documents are staged and read back as staged.
TEST(StagedWriter, AScopeStagesWritesAndReadsThemBack) {
  TempDir dir;
  const std::string doc = (dir.path() / "doc").string();
  WriteAll(doc, "old");
  StagedWriter w;
  {
    StagedWriter::Scope scope(w);
    ASSERT_EQ(WriteOrStage(doc, "new"), nullptr);
    EXPECT_EQ(ReadDocument(doc).value_or(""), "new");
    EXPECT_EQ(ReadAll(doc), "old");
  }
  EXPECT_EQ(ReadDocument(doc).value_or(""), "old");
  ASSERT_EQ(WriteOrStage((dir.path() / "other").string(), "direct"), nullptr);  // no Scope: written at once
  EXPECT_EQ(ReadAll(dir.path() / "other"), "direct");
  ASSERT_EQ(w.Commit(), nullptr);
  EXPECT_EQ(ReadAll(doc), "new");
}

TEST(StagedWriter, LinksOutOfTheRoot) {
  TempDir dir, outside;
  const fs::path root = dir.path() / "project";
  WriteAll(root / "in.vqd", "in");
  WriteAll(outside.path() / "ext.vqd", "ext");
  fs::create_symlink(outside.path() / "ext.vqd", root / "ext.vqd");
  fs::create_symlink(outside.path(), root / "dir");
  fs::create_symlink(outside.path() / "none.vqd", root / "dangling.vqd");
  fs::create_symlink("in.vqd", root / "inside.vqd");
  struct Case {
    fs::path path;
    fs::path leadsTo;  // empty: stays in, or is outside by its own name
  };
  const Case cases[] = {
      {root / "in.vqd", ""},
      {root / "new.vqd", ""},
      {root / "inside.vqd", ""},
      {outside.path() / "ext.vqd", ""},
      {root / "ext.vqd", outside.path() / "ext.vqd"},
      {root / "dir/ext.vqd", outside.path() / "ext.vqd"},
      {root / "dir/new.vqd", outside.path() / "new.vqd"},
      {root / "dangling.vqd", outside.path() / "none.vqd"},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadsOutOf(root.string(), c.path.string()), c.leadsTo.string()) << c.path;

  StagedWriter w(root.string());
  ASSERT_EQ(w.Stage((root / "ext.vqd").string(), "changed"), nullptr);
  ASSERT_EQ(w.Stage((root / "in.vqd").string(), "changed"), nullptr);
  ASSERT_EQ(w.Commit(), nullptr);
  ASSERT_EQ(w.Skipped().size(), 1u);
  EXPECT_EQ(w.Skipped()[0].LeadsTo, (outside.path() / "ext.vqd").string());
  EXPECT_EQ(ReadAll(outside.path() / "ext.vqd"), "ext");
  EXPECT_EQ(ReadAll(root / "in.vqd"), "changed");

  // Put::AtOnce: each write is in place when it returns, and a link out of
  // the root is a failure of that write.
  StagedWriter atOnce(root.string(), StagedWriter::Put::AtOnce);
  StagedWriter::Scope scope(atOnce);
  ASSERT_EQ(WriteOrStage((root / "in.vqd").string(), "again"), nullptr);
  EXPECT_EQ(ReadAll(root / "in.vqd"), "again");
  ASSERT_EQ(atOnce.Stage((root / "new.vqd").string(), "made", {.Exclusive = true}), nullptr);
  EXPECT_EQ(ReadAll(root / "new.vqd"), "made");
  Err out = WriteOrStage((root / "ext.vqd").string(), "changed");
  ASSERT_TRUE(out);
  EXPECT_EQ(out.Message(), "write " + (root / "ext.vqd").string() + ": a symbolic link leads out of " + root.string() +
                               " to " + (outside.path() / "ext.vqd").string());
  EXPECT_EQ(ReadAll(outside.path() / "ext.vqd"), "ext");
  EXPECT_EQ(atOnce.Staged(), 0u);
  EXPECT_TRUE(atOnce.Skipped().empty());
}

}  // namespace
}  // namespace qox::fsutil::staged_test
