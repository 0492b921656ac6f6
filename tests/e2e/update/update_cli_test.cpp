// `update-cli` on the built binary, run from a link of it in a directory of
// the test's own, against a loopback release server: whatever ends the run,
// and whatever other run updates it at the same time, the executable's name
// holds a whole program, old or new, and nothing is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing::update_cli_test {
namespace {

namespace fs = std::filesystem;

class UpdateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    release = ReadAll("/bin/true");
    // The release: whole at once, or (cut, for the one request after it is
    // set) its first half, then the rest only once the test lets it go.
    fake.server().Get(R"(/qox/cli/v4/v2\.12\.0/cli-qox-linux-.*)", [this](const httplib::Request&, httplib::Response& w) {
      if (!cut.exchange(false)) {
        w.set_content(release, "application/octet-stream");
        return;
      }
      w.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(release.data(), release.size() / 2);
        for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!sink.write(release.data() + offset, release.size() - offset)) return false;
        sink.done();
        return true;
      });
    });
    fake.Start();
    sb.env["TRELVO_QOX_RELEASE_LOCATION"] = fake.url();
    sb.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    exe = sb.work() / "bin" / "qox";
    fs::create_directories(exe.parent_path());
  }
  void TearDown() override { released = true; }

  // The built binary under exe: a hard link (the build's own file stays as
  // it is when exe is replaced), a copy where links cannot be made.
  void Install() {
    std::error_code ec;
    fs::remove(exe, ec);
    fs::create_hard_link(QoxBinary(), exe, ec);
    if (ec) fs::copy_file(QoxBinary(), exe);
  }
  bool IsOld() const {
    struct stat a {}, b {};
    return ::stat(exe.c_str(), &a) == 0 && ::stat(QoxBinary().c_str(), &b) == 0 && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev;
  }
  bool IsNew() const { return fs::exists(exe) && fs::file_size(exe) == release.size() && ReadAll(exe) == release; }
  // The names beside the executable other than its own.
  std::vector<std::string> Beside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(exe.parent_path())) {
      if (e.path() != exe) out.push_back(e.path().filename().string());
    }
    return out;
  }
  // The size of a run's download beside the executable; 0 when none is there.
  uintmax_t NewSize() const {
    for (const auto& name : Beside()) {
      if (!name.starts_with(".qox.new")) continue;
      std::error_code ec;
      auto n = fs::file_size(exe.parent_path() / name, ec);
      if (!ec) return n;
    }
    return 0;
  }
  RunResult Update(const std::function<void(pid_t)>& whileRunning = {}) {
    return RunProgram({exe.string(), "update-cli", "--version", "v2.12.0"}, sb.Environment(), sb.work(), "",
                      std::chrono::seconds(120), whileRunning);
  }

  Sandbox sb;
  fs::path exe;
  std::string release;
  std::atomic<bool> cut = false, released = false;
  FakeServer fake;  // stopped first: its handlers read the members above
};

// Interrupted while the release downloads or while it takes the
// executable's name (renames slowed), by each of the ending signals: the run
// ends with status 1, the executable is the old or the new program whole,
// and no ".qox.*" file is left.
TEST_F(UpdateCli, InterruptedUpdateLeavesAWholeProgram) {
  struct Case {
    int sig;
    bool duringDownload;
  } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.duringDownload ? " during the download" : " during the swap"));
    Install();
    cut = c.duringDownload;
    released = false;
    if (c.duringDownload) sb.env.erase("TRELVO_QOX_TEST_SLOW_RENAME");
    else sb.env["TRELVO_QOX_TEST_SLOW_RENAME"] = "800";
    bool seen = false;
    RunResult r = Update([&](pid_t pid) {
      const uintmax_t want = c.duringDownload ? 1 : release.size();
      seen = PollFor([&] { return NewSize() >= want; });
      kill(pid, c.sig);
    });
    released = true;
    ASSERT_TRUE(seen) << "no download was seen: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Process interrupted. Terminating gracefully...")) << r.err;
    EXPECT_TRUE(IsOld() || IsNew()) << "the executable is neither program";
    // A swap the interrupt waited for is said.
    EXPECT_EQ(IsNew(), Has(r.err, "version v2.12.0 is installed")) << r.err;
    if (c.duringDownload) {
      EXPECT_TRUE(IsOld());
    }
    EXPECT_TRUE(Beside().empty()) << ::testing::PrintToString(Beside());
  }
}

// What a run killed outright left beside the executable goes with the next
// update, which puts the new program in place.
TEST_F(UpdateCli, LeftoversOfAKilledRunGo) {
  Install();
  WriteAll(exe.parent_path() / ".qox.old", "the program before a swap that was cut");
  WriteAll(exe.parent_path() / ".qox.new", "half a down");
  WriteAll(exe.parent_path() / ".qox.new-Ab12Cd", "half a download of a newer run");
  WriteAll(exe.parent_path() / ".qox.update.lock", "");  // its lock, no longer held
  RunResult r = Update();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(IsNew());
  EXPECT_EQ(ModeOf(exe), 0755u);
  EXPECT_TRUE(Beside().empty()) << ::testing::PrintToString(Beside());
}

// Two runs at once: the second, started while the first downloads (the
// release served slowly), fails at once saying why and leaves the first
// one's download as it is; the first then puts the whole new program in
// place, and nothing is left beside it.
TEST_F(UpdateCli, ASecondRunFailsWhileTheFirstDownloads) {
  Install();
  cut = true;
  RunResult second;
  uintmax_t firstsAfterSecond = 0;
  bool seen = false;
  RunResult first = Update([&](pid_t) {
    seen = PollFor([&] { return NewSize() > 0; });
    if (seen) {
      second = Update();
      firstsAfterSecond = NewSize();
    }
    released = true;
  });
  ASSERT_TRUE(seen) << "no download was seen: " << first.err;
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_TRUE(Has(second.err, "another qox run is updating")) << second.err;
  EXPECT_EQ(firstsAfterSecond, release.size() / 2);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(Has(first.err, "Updated to latest version")) << first.err;
  EXPECT_TRUE(IsNew()) << "the executable is not the new program whole";
  EXPECT_TRUE(Beside().empty()) << ::testing::PrintToString(Beside());
}

// An interrupt that comes while the new program takes the executable's name
// waits for the rename: the run ends with status 1 and says which version it
// leaves installed.
TEST_F(UpdateCli, InterruptDuringTheSwapSaysWhatIsInstalled) {
  Install();
  const fs::path paused = sb.work() / "paused";
  sb.env["TRELVO_QOX_TEST_PAUSE_RENAME"] = paused.string();
  bool seen = false;
  RunResult r = Update([&](pid_t pid) {
    seen = PollFor([&] { return fs::exists(paused); });
    kill(pid, SIGTERM);
  });
  ASSERT_TRUE(seen) << "the swap was not reached: " << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(IsNew()) << "the executable is not the new program whole";
  EXPECT_TRUE(Has(r.err, "Process interrupted. Terminating gracefully...")) << r.err;
  EXPECT_TRUE(Has(r.err, "The update was made before the interrupt took effect: version v2.12.0 is installed"))
      << r.err;
  EXPECT_TRUE(Beside().empty()) << ::testing::PrintToString(Beside());
}

}  // namespace
}  // namespace qox::testing::update_cli_test
