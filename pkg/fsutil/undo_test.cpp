#include "pkg/fsutil/undo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/write.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "tests/support/harness.h"

namespace qox::fsutil::undo_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::Tree;
using qox::testing::WriteAll;

// A write of the run's own, through the package's writers: its new paths are
// noted by the undo logs of this thread.
void Write(const fs::path& path, std::string_view content) {
  EXPECT_FALSE(MkdirAll(path.parent_path()));
  EXPECT_FALSE(WriteFileAtomic(path, content));
}

// A run that writes files, a new directory with parents, fills an empty
// directory and adds to a full one; Undo puts the tree back as it was, but
// for what others put beside (a directory made for it that another file
// came into stays).
TEST(UndoLog, PutsTheTreeBack) {
  TempDir tmp;
  const fs::path d = tmp.path();
  WriteAll(d / "env", "A=1\n");
  ASSERT_EQ(::chmod((d / "env").c_str(), 0600), 0);
  WriteAll(d / "full/old", "o");
  fs::create_directories(d / "empty");
  const auto before = Tree(d);

  UndoLog undo;
  ASSERT_FALSE(undo.KeepFile((d / "env").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "env", "A=1\nB=2\n"));
  ASSERT_FALSE(undo.KeepFile((d / "./env").string()));  // the same file by another name, kept again
  ASSERT_FALSE(WriteFileAtomic(d / "env", "A=1\nB=2\nC=3\n"));
  ASSERT_FALSE(undo.KeepDir((d / "new/sub/conn").string()));
  Write(d / "new/sub/conn/deep/file", "x");
  ASSERT_FALSE(undo.KeepDir((d / "empty").string()));
  Write(d / "empty/a/b", "x");
  ASSERT_FALSE(undo.KeepDir((d / "full").string()));  // the user's: only what this run adds goes
  ASSERT_FALSE(undo.KeepFile((d / "full/added").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "full/added", "x"));
  WriteAll(d / "full/theirs", "x");

  ASSERT_FALSE(undo.Undo());
  auto after = Tree(d);
  EXPECT_EQ(after.erase("full/theirs"), 1u);
  EXPECT_EQ(after, before);
  struct stat st {};
  ASSERT_EQ(::stat((d / "env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A parent made for the directory stays when something else came into it.
  {
    UndoLog again;
    ASSERT_FALSE(again.KeepDir((d / "p/conn").string()));
    ASSERT_FALSE(MkdirAll(d / "p/conn"));
    WriteAll(d / "p/other", "x");
  }  // undone when it goes without Commit
  EXPECT_FALSE(fs::exists(d / "p/conn"));
  EXPECT_TRUE(fs::exists(d / "p/other"));

  UndoLog kept;
  ASSERT_FALSE(kept.KeepFile((d / "env").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "env", "kept\n"));
  kept.Commit();
  ASSERT_FALSE(kept.Undo());
  EXPECT_EQ(ReadAll(d / "env"), "kept\n");
}

// One run at a time: a lock another run holds fails this one at once and
// names the lock; within one run the lock is held once more, and it goes
// with the run's last Commit or Undo (its file too); a lock file that a run
// killed outright left behind blocks no one. What an undo takes back is only
// what its run made: a directory noted by the writer that made it, and a file
// noted with Made after its creation.
TEST(UndoLog, HoldsTheProjectsLockAndTakesBackOnlyItsOwn) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const fs::path lock = d / kProjectLockName;
  {
    // The other run's lock: the same file, opened and locked on its own.
    const int other = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    UndoLog blocked;
    Err held = blocked.Lock(d.string());
    ::close(other);
    ASSERT_TRUE(held);
    EXPECT_NE(held.Message().find("another qox run is changing the project"), std::string::npos) << held.Message();
    EXPECT_NE(held.Message().find(kProjectLockName), std::string::npos) << held.Message();
  }
  {
    UndoLog first, second;
    ASSERT_FALSE(first.Lock(d.string()));
    EXPECT_TRUE(fs::exists(lock));
    ASSERT_FALSE(second.Lock(d.string()));
    ASSERT_FALSE(first.KeepDir((d / "conn").string()));
    EXPECT_FALSE(fs::exists(d / "conn"));  // KeepDir makes nothing itself
    first.Commit();
    EXPECT_TRUE(fs::exists(lock));  // the run's second hold
    ASSERT_FALSE(second.Undo());
    EXPECT_FALSE(fs::exists(lock));
  }
  WriteAll(lock, "");  // left by a run killed outright: not locked
  {
    UndoLog run;
    ASSERT_FALSE(run.Lock(d.string()));
  }
  EXPECT_FALSE(fs::exists(lock));

  // A file made by someone else between the check and this run's creation
  // is not this run's: only the one it made (Made) goes.
  UndoLog run;
  ASSERT_FALSE(run.KeepDir((d / "new").string()));
  WriteAll(d / "theirs.vqd", "theirs");
  EXPECT_TRUE(WriteNewFileAtomic(d / "theirs.vqd", "mine"));
  ASSERT_FALSE(WriteNewFileAtomic(d / "mine.vqd", "mine"));
  run.Made((d / "mine.vqd").string());
  ASSERT_FALSE(run.Undo());
  EXPECT_EQ(ReadAll(d / "theirs.vqd"), "theirs");
  EXPECT_FALSE(fs::exists(d / "mine.vqd"));
  EXPECT_FALSE(fs::exists(d / "new"));

  // A directory that cannot be made (a file stands where a parent would
  // be) is not noted: the undo has nothing of it to take back.
  WriteAll(d / "blocker", "x");
  UndoLog blocked;
  ASSERT_FALSE(blocked.KeepDir((d / "blocker/proj").string()));
  EXPECT_TRUE(MkdirAll(d / "blocker/proj"));
  EXPECT_TRUE(blocked.Empty());
  ASSERT_FALSE(blocked.KeepDir((d / "made/a/b").string()));
  ASSERT_FALSE(MkdirAll(d / "made/a/b"));
  ASSERT_FALSE(blocked.Undo());
  EXPECT_FALSE(fs::exists(d / "made"));
}

// Sets detail::beforeRemove for one scope.
class RemoveHook {
 public:
  explicit RemoveHook(std::function<void(const std::string&)> fn) { detail::beforeRemove = std::move(fn); }
  ~RemoveHook() { detail::beforeRemove = nullptr; }
  RemoveHook(const RemoveHook&) = delete;
  RemoveHook& operator=(const RemoveHook&) = delete;
};

// n files in dir, made by the run after dir is kept.
void Fill(const fs::path& dir, int n) {
  for (int i = 0; i < n; ++i) Write(dir / Sprintf("d%d/f%d", i % 3, i), "x");
}

// The user's files come back before anything new is removed, whatever the
// order they were kept in: an env file kept first, a compose file kept
// after the new directory. Then the new files go, then the directories.
TEST(UndoLog, PutsTheUsersFilesBackFirst) {
  TempDir tmp;
  const fs::path d = tmp.path();
  WriteAll(d / ".env", "OLD=1\n");
  WriteAll(d / "compose.yaml", "services: {}\n");
  UndoLog undo;
  ASSERT_FALSE(undo.KeepFile((d / ".env").string()));
  WriteAll(d / ".env", "OLD=1\nAPP_TOKEN=secret\n");
  ASSERT_FALSE(undo.KeepDir((d / "conn").string()));
  Fill(d / "conn", 6);
  ASSERT_FALSE(undo.KeepFile((d / "compose.yaml").string()));
  WriteAll(d / "compose.yaml", "include: [conn]\n");
  ASSERT_FALSE(undo.KeepFile((d / "link.vqd").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "link.vqd", "kind: Link\n"));

  std::vector<std::string> removed;
  RemoveHook hook([&](const std::string& path) {
    if (removed.empty()) {
      EXPECT_EQ(ReadAll(d / ".env"), "OLD=1\n");
      EXPECT_EQ(ReadAll(d / "compose.yaml"), "services: {}\n");
    }
    removed.push_back(path);
  });
  ASSERT_FALSE(undo.Undo());
  ASSERT_EQ(removed.size(), 1u + 6 + 3 + 1);  // the new file, then the directory's files, folders and itself
  EXPECT_EQ(removed.front(), (d / "link.vqd").string());
  EXPECT_EQ(removed.back(), (fs::canonical(d) / "conn").string());
  EXPECT_FALSE(fs::exists(d / "conn"));
  EXPECT_FALSE(fs::exists(d / "link.vqd"));
}

// The interrupt's wait gives up on a cleanup only once it has not moved on
// for the whole limit: an undo that removes a path every few ms is seen
// through though it takes far longer than the limit; one that stops is
// given up, and says how many paths are left and where.
TEST(UndoLog, AnUndoThatMovesOnIsWaitedFor) {
  TempDir tmp;
  const fs::path conn = tmp.path() / "conn";
  constexpr int kFiles = 150;  // ~2.3 s of removals, the limit 1 s
  {
    UndoLog undo;
    ASSERT_FALSE(undo.KeepDir(conn.string()));
    Fill(conn, kFiles);
    std::atomic<bool> started{false};
    RemoveHook hook([&](const std::string&) {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    std::thread undoing([&] { EXPECT_FALSE(undo.Undo()); });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(process::WaitForCleanups(std::chrono::seconds(1)));
    undoing.join();
    EXPECT_FALSE(fs::exists(conn));
  }

  UndoLog undo;
  ASSERT_FALSE(undo.KeepDir(conn.string()));
  Fill(conn, 10);  // with its 3 folders and itself: 14 paths
  std::atomic<int> removals{0};
  std::atomic<bool> release{false};
  RemoveHook hook([&](const std::string&) {
    if (++removals == 5) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread undoing([&] { EXPECT_FALSE(undo.Undo()); });
  EXPECT_FALSE(process::WaitForCleanups(std::chrono::milliseconds(200)));
  EXPECT_EQ(removals.load(), 5);
  EXPECT_EQ(undo.Left(), Sprintf("10 paths left in %q", RelativeToWorkingDir(conn.string())));
  release = true;
  undoing.join();
  EXPECT_EQ(undo.Left(), "");
  EXPECT_FALSE(fs::exists(conn));
}

// The run is being ended: the interrupt waits for the undo, whose write
// back is still made though every other write now fails. (In a child
// process: the end of the run is for good.)
TEST(UndoLog, UndoesWhileTheRunIsEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path p = dir.path() / ".env";
  WriteAll(p, "OLD=1\n");
  EXPECT_EXIT(
      {
        auto undo = std::make_unique<UndoLog>();
        bool ok = !undo->KeepFile(p.string()) && !WriteFileAtomic(p, "NEW=1\n");
        RemovePendingTempFiles();  // the signal watcher
        ok = ok && !process::WaitForCleanups(std::chrono::milliseconds(1));  // it waits for the undo
        ok = ok && WriteFileAtomic(dir.path() / "other", "x");              // ordinary writes fail
        Err err = undo->Undo();
        ok = ok && !err && process::WaitForCleanups(std::chrono::milliseconds(1)) && ReadAll(p) == "OLD=1\n";
        if (!ok) std::fprintf(stderr, "err=%s content=%s", err ? err.Message().c_str() : "", ReadAll(p).c_str());
        qox::testing::ExitDeathTestChild(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Sets detail::writeFault for one scope.
class FaultHook {
 public:
  explicit FaultHook(std::function<int(const std::string&)> fn) { detail::writeFault = std::move(fn); }
  ~FaultHook() { detail::writeFault = nullptr; }
  FaultHook(const FaultHook&) = delete;
  FaultHook& operator=(const FaultHook&) = delete;
};

File Text(std::string path) {
  return File{std::move(path), [](std::ostream& out) -> Err {
                out << "x";
                return nullptr;
              }};
}

// A run whose directory is named through a symbolic link to an empty
// directory takes back what it wrote there as it does when the directory
// is named directly, and says so; the link and the directory stay.
TEST(UndoLog, TakesBackThroughALinkToItsDirectory) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "through a link" : "named directly");
    TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "real");
    fs::path named = d / "real";
    if (link) {
      fs::create_directory_symlink(d / "real", d / "proj");
      named = d / "proj";
    }
    auto sink = std::make_shared<log::StringSink>();
    {
      UndoLog undo;
      // Locked above the directory, as the scaffold locks it: the project's
      // file it writes first makes the directory a project.
      ASSERT_FALSE(undo.Lock(d.string()));
      ASSERT_FALSE(undo.KeepDir(named.string()));
      ASSERT_FALSE(WriteFiles({Text("trelvo.yaml"), Text(".vscode/launch.json"), Text("app/metadata/x.vqd")}, named,
                              log::Logger()));
      undo.UndoSaying(log::Logger::Json(sink), runctx::Background(), "init");
    }
    EXPECT_NE(sink->str().find("Reverted the changes made by the failed init"), std::string::npos) << sink->str();
    EXPECT_TRUE(fs::is_directory(d / "real"));
    EXPECT_TRUE(fs::is_empty(d / "real"));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(d / "proj")), link);
  }
}

// A link to the run's directory pointed elsewhere between two writes of the
// run: every writer goes on writing where the link led when the directory
// was kept, so the undo takes back all of it and nothing lands in the
// link's new target; the errors and the undo's own name the paths through
// the link, as the run named them.
TEST(UndoLog, ALinkRetargetedMidRunChangesNothingOfIt) {
  TempDir tmp;
  const fs::path d = tmp.path(), proj = d / "proj", app = proj / "app";
  fs::create_directories(d / "one");
  fs::create_directories(d / "two");
  fs::create_directory_symlink(d / "one", proj);
  UndoLog undo;
  ASSERT_FALSE(undo.KeepDir(app.string()));
  ASSERT_FALSE(MkdirAll(app / "metadata"));
  ASSERT_FALSE(WriteNewFileAtomic(app / "metadata" / "a.vqd", "a\n"));

  fs::remove(proj);
  fs::create_directory_symlink(d / "two", proj);
  const std::function<Err()> writes[] = {
      [&] { return WriteFileAtomic(app / "b.vqd", "b\n"); },
      [&] { return MkdirAll(app / "new" / "deep"); },
      [&] { return MakeDir(app / "made"); },
      [&] {
        auto fd = CreateNoFollow((app / "c.bin").string(), 0644);
        if (!fd) return fd.error();
        ::close(*fd);
        return Err();
      },
      [&] {
        StagedWriter w;
        if (Err err = w.Stage((app / "metadata" / "d.vqd").string(), "d\n")) return err;
        return w.Commit();
      },
  };
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(i);
    Err err = writes[i]();
    EXPECT_FALSE(err) << err.Message();
  }
  EXPECT_TRUE(fs::is_empty(d / "two"));
  EXPECT_EQ(ReadAll(d / "one" / "app" / "b.vqd"), "b\n");
  Err taken = WriteNewFileAtomic(app / "metadata" / "a.vqd", "again\n");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.Message(), "create " + (app / "metadata" / "a.vqd").string() + ": file exists");
  // Another's file in a directory of the run's keeps that directory, named
  // through the link.
  WriteAll(d / "one" / "app" / "new" / "notes.txt", "theirs\n");

  Err left = undo.Undo();
  ASSERT_TRUE(left);
  EXPECT_NE(left.Message().find(RelativeToWorkingDir((app / "new").string())), std::string::npos) << left.Message();
  EXPECT_EQ(Tree(d / "one"), (std::map<std::string, std::string>{
                                 {"app", "/"}, {"app/new", "/"}, {"app/new/notes.txt", "theirs\n"}}));
  EXPECT_TRUE(fs::is_empty(d / "two"));
}

// What another writer puts into the run's directories meanwhile (through
// the same writers, on another thread) stays, and so does the directory of
// the run that holds it, named in the undo's error; an existing directory
// kept is never emptied.
TEST(UndoLog, TakesBackOnlyWhatItsRunMade) {
  TempDir tmp;
  const fs::path d = tmp.path();
  fs::create_directories(d / "empty");
  UndoLog undo;
  ASSERT_FALSE(undo.KeepDir((d / "empty").string()));
  ASSERT_FALSE(undo.KeepDir((d / "new").string()));
  Write(d / "empty/mine/a", "x");
  Write(d / "empty/b", "x");
  Write(d / "new/sub/c", "x");
  std::thread other([&] {
    EXPECT_FALSE(WriteFileAtomic(d / "empty/theirs", "t"));
    EXPECT_FALSE(MkdirAll(d / "empty/mine/theirs"));
    EXPECT_FALSE(WriteFileAtomic(d / "new/sub/theirs", "t"));
  });
  other.join();
  Err err = undo.Undo();
  ASSERT_TRUE(err);
  auto shown = [](const fs::path& p) { return Sprintf("%q", RelativeToWorkingDir(p.string())); };
  EXPECT_EQ(err.Message(), Sprintf("kept %s: it holds %s, which this run did not make; "
                                   "kept %s: it holds %s, which this run did not make",
                                   shown(d / "new/sub"), shown(d / "new/sub/theirs"), shown(d / "empty/mine"),
                                   shown(d / "empty/mine/theirs")));
  EXPECT_EQ(Tree(d), (std::map<std::string, std::string>{{"empty", "/"},
                                                          {"empty/mine", "/"},
                                                          {"empty/mine/theirs", "/"},
                                                          {"empty/theirs", "t"},
                                                          {"new", "/"},
                                                          {"new/sub", "/"},
                                                          {"new/sub/theirs", "t"}}));
}

// On a full disk the user's file cannot be put back at first: it is tried
// again once the run's new paths are gone, and comes back; with nothing to
// remove, the undo names it as not put back.
TEST(UndoLog, PutsTheUsersFileBackOnceTheRemovalsMadeRoom) {
  for (bool newPaths : {true, false}) {
    SCOPED_TRACE(newPaths ? "with new paths" : "without");
    TempDir tmp;
    const fs::path d = tmp.path();
    WriteAll(d / ".env", "OLD=1\n");
    UndoLog undo;
    ASSERT_FALSE(undo.KeepFile((d / ".env").string()));
    ASSERT_FALSE(WriteFileAtomic(d / ".env", "OLD=1\nAPP_TOKEN=secret\n"));
    ASSERT_FALSE(undo.KeepDir((d / "conn").string()));
    if (newPaths) Fill(d / "conn", 4);
    std::atomic<bool> room{false};
    FaultHook full([&](const std::string&) { return room ? 0 : ENOSPC; });
    RemoveHook freed([&](const std::string&) { room = true; });
    Err err = undo.Undo();
    if (newPaths) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(ReadAll(d / ".env"), "OLD=1\n");
      EXPECT_FALSE(fs::exists(d / "conn"));
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), Sprintf("write %s: no space left on device", (fs::canonical(d) / ".env").string()));
    }
  }
}

// A new path goes back only while it is what the run wrote there, as it
// wrote it: a file of the run's that someone saved over (in place, or by a
// rename as editors do) stays, and so does a path the run kept as missing
// that someone made before the run wrote it; each is named in the undo's
// error, and the directory that holds it stays for it without being named
// again. A file of the run's left as it wrote it goes, whichever writer
// made it.
TEST(UndoLog, RemovesOnlyWhatItsRunWroteAsItWroteIt) {
  // How the run makes conn/a.vqd.
  const std::map<std::string, std::function<void(const fs::path&)>> writers = {
      {"atomic", [](const fs::path& p) { EXPECT_FALSE(WriteFileAtomic(p, "mine\n")); }},
      {"exclusive", [](const fs::path& p) { EXPECT_FALSE(WriteNewFileAtomic(p, "mine\n")); }},
      {"descriptor",
       [](const fs::path& p) {
         auto fd = CreateNoFollow(p.string(), 0644);
         ASSERT_TRUE(fd);
         EXPECT_FALSE(fsutil::WriteAll(*fd, "mine\n", 5, p.string()));
         EXPECT_FALSE(CloseWritten(*fd, p.string()));
       }},
      {"staged",
       [](const fs::path& p) {
         StagedWriter w;
         EXPECT_FALSE(w.Stage(p.string(), "mine\n"));
         EXPECT_FALSE(w.Commit());
       }},
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> meanwhile;  // what someone does to conn/a.vqd before the undo
    std::string kept;                                      // what stays of it; empty: nothing
    std::string why;                                       // how the error names it
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, "", ""},
      {"saved over in place", [](const fs::path& f) { WriteAll(f, "theirs, longer\n"); }, "theirs, longer\n",
       ": it changed after this run wrote it"},
      {"saved over by a rename",
       [](const fs::path& f) {
         WriteAll(f.string() + ".swp", "mine\n");
         fs::rename(f.string() + ".swp", f);
       },
       "mine\n", ": it changed after this run wrote it"},
  };
  for (const auto& [how, write] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(how + ", " + c.name);
      TempDir tmp;
      const fs::path d = tmp.path(), file = d / "conn" / "a.vqd";
      UndoLog undo;
      ASSERT_FALSE(undo.KeepDir((d / "conn").string()));
      ASSERT_FALSE(MkdirAll(d / "conn"));
      write(file);
      c.meanwhile(file);
      Err err = undo.Undo();
      if (c.kept.empty()) {
        EXPECT_FALSE(err) << err.Message();
        EXPECT_FALSE(fs::exists(d / "conn"));
        continue;
      }
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), Sprintf("kept %q%s", RelativeToWorkingDir(file.string()), c.why));
      EXPECT_EQ(Tree(d), (std::map<std::string, std::string>{{"conn", "/"}, {"conn/a.vqd", c.kept}}));
    }
  }

  // Paths kept as missing: one the run then wrote goes, one someone made
  // stays.
  TempDir tmp;
  const fs::path d = tmp.path();
  UndoLog undo;
  ASSERT_FALSE(undo.KeepFile((d / ".env").string()));
  ASSERT_FALSE(undo.KeepFile((d / "compose.yaml").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "compose.yaml", "include: []\n"));
  WriteAll(d / ".env", "THEIRS=1\n");
  Err err = undo.Undo();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), Sprintf("kept %q, which this run did not make", RelativeToWorkingDir((d / ".env").string())));
  EXPECT_EQ(Tree(d), (std::map<std::string, std::string>{{".env", "THEIRS=1\n"}}));
}

// Where the filesystem has neither RENAME_NOREPLACE nor hard links, a new
// file is put in place by a plain rename, and is the run's all the same:
// the undo takes back every file and directory the run made, also one it
// wrote twice, and leaves the user's file as it was.
TEST(UndoLog, TakesBackWhatAPlainRenameMade) {
  detail::plainRenameOnly = true;
  struct Restore {
    ~Restore() { detail::plainRenameOnly = false; }
  } restore;
  TempDir tmp;
  const fs::path d = tmp.path();
  WriteAll(d / "proj" / "compose.yaml", "services: {}\n");
  const auto before = Tree(d);
  UndoLog undo;
  ASSERT_FALSE(undo.KeepFile((d / "proj" / "compose.yaml").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "proj" / "compose.yaml", "include: [app]\n"));
  ASSERT_FALSE(undo.KeepDir((d / "proj" / "app").string()));
  Write(d / "proj" / "app" / "subgraph.yaml", "kind: Subgraph\n");
  Write(d / "proj" / "app" / "metadata" / "a.vqd", "a\n");
  Write(d / "proj" / "app" / "metadata" / "a.vqd", "a, again\n");
  StagedWriter w;
  ASSERT_FALSE(w.Stage((d / "proj" / "app" / "metadata" / "b.vqd").string(), "b\n"));
  ASSERT_FALSE(w.Commit());
  Err err = undo.Undo();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(Tree(d), before);
}

}  // namespace
}  // namespace qox::fsutil::undo_test
