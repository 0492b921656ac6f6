/*
 * Tests the update check and the self-update against a fake release server that the release
 * location variable points at. The check-file tests cover ShouldRunCheck's boundary and the
 * written time format. The HasUpdate tests cover the version comparison and each error text. Each
 * ApplyUpdate test copies a system program into a temporary directory as the executable, updates
 * that path, and then checks both the executable's bytes and the exact set of names left in the
 * directory. The fixture's fields are read by the handlers at request time, so a test sets them
 * before the call they should affect.
 */
#include "pkg/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "pkg/fsutil/filelock.h"
#include "pkg/fsutil/tree.h"
#include "pkg/log/log.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::update::update_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

// A default logger for tests that never look at what is logged.
const log::Logger quiet;

// Only the CLI field is set, which is the field HasUpdate compares and ApplyUpdate builds the
// asset URL from.
version::Version V(const char* s) {
  version::Version v;
  v.SetCLIVersion(s);
  return v;
}

// 119 minutes ago is not yet due, and exactly two hours ago is due because the comparison is >=. A
// missing file and text strptime rejects both read as the earliest time, so a check runs.
TEST(CheckFile, ShouldRunCheckTable) {
  TempDir dir;
  std::string path = (dir.path() / "last_update_check_at").string();
  auto now = Clock::now();
  EXPECT_TRUE(ShouldRunCheck(path, now));  // missing
  ASSERT_FALSE(static_cast<bool>(writeTimeToFile(path, now - std::chrono::minutes(119))));
  EXPECT_FALSE(ShouldRunCheck(path, now));
  ASSERT_FALSE(static_cast<bool>(writeTimeToFile(path, now - std::chrono::hours(2))));
  EXPECT_TRUE(ShouldRunCheck(path, now));
  WriteAll(path, "yesterday-ish");
  EXPECT_TRUE(ShouldRunCheck(path, now));
  // The written form: RFC 1123 with the zone name, no line break, mode 0644.
  ASSERT_FALSE(static_cast<bool>(writeTimeToFile(path, Clock::from_time_t(1797189994))));
  EXPECT_EQ(ReadAll(path), "Sun, 13 Dec 2026 19:26:34 UTC");
  // Only the permission bits are compared, since st_mode also carries the file type.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Serves latest.json and per-version assets on a fake server. SetUp points the release location
// variable at it and TearDown unsets it, so later tests fall back to the build setting.
class ReleaseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every answer is labelled application/json whatever latestBody holds, so a non-JSON body
    // exercises the path that describes the answer.
    fake.server().Get("/qox/cli/v4/latest.json", [this](const httplib::Request&, httplib::Response& w) {
      ++latestRequests;
      w.set_content(latestBody, "application/json");
    });
    // The capture is the version and the name accepts amd64 or arm64. Any version other than
    // assetVersion gets a 404, which downloadAsset reports as "could not find the release asset".
    fake.server().Get(R"(/qox/cli/v4/([^/]+)/cli-qox-linux-(amd64|arm64))",
                      [this](const httplib::Request& r, httplib::Response& w) {
                        if (r.matches[1] != assetVersion) {
                          w.status = 404;
                          w.set_content("not found", "text/plain");
                          return;
                        }
                        // Runs after ApplyUpdate has created its download file and before the body
                        // is sent, so a test can act on the directory mid-download.
                        if (onAsset) onAsset();
                        w.set_content(assetBody, "application/octet-stream");
                      });
    fake.Start();
    setenv("TRELVO_QOX_RELEASE_LOCATION", fake.url().c_str(), 1);
  }
  void TearDown() override { unsetenv("TRELVO_QOX_RELEASE_LOCATION"); }

  qox::testing::FakeServer fake;
  std::string latestBody = R"({"latest":"v2.12.0"})";
  std::string assetVersion = "v2.12.0";
  // A real executable of the host machine, so CheckExecutable's magic and machine checks pass.
  std::string assetBody = ReadAll("/bin/echo");
  int latestRequests = 0;
  std::function<void()> onAsset;  // called before the asset is sent
};

// The names in dir, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  // Sorted so results compare against literal vectors regardless of directory order.
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ReleaseServer, HasUpdateComparesAndWritesTheCheckFile) {
  TempDir dir;
  std::string path = (dir.path() / "check").string();
  auto r = HasUpdate(V("v2.11.1"), path, runctx::Background(), quiet);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->first);
  EXPECT_EQ(r->second.CLI, "v2.12.0");
  // HasUpdate wrote the current time to path, so the next check is not due.
  EXPECT_FALSE(ShouldRunCheck(path));

  // Equal versions are not an update, and an empty path writes no check file.
  auto same = HasUpdate(V("v2.12.0"), "", runctx::Background(), quiet);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->first);

  // An object without "latest" takes the not-found message, which names the URL.
  latestBody = R"({"other":1})";
  auto bad = HasUpdate(V("v2.11.1"), "", runctx::Background(), quiet);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "get latest version: expected version info not found at " + fake.url() +
                                       "/qox/cli/v4/latest.json");

  // A page in place of the file is described, not quoted or parsed aloud.
  latestBody = "<html>sign in</html>";
  // The HTML arrives labelled as JSON with status 200. It fails to parse and is not JSON-like, so
  // it is described by type and size (20 bytes), with no status prefix.
  auto page = HasUpdate(V("v2.11.1"), "", runctx::Background(), quiet);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().Message(), "get latest version: decoding update check response: unexpected answer from the "
                                    "release location at " + fake.url() +
                                        "/qox/cli/v4/latest.json: not JSON (application/json, 20 bytes)");
}

TEST_F(ReleaseServer, UnreachableLocationStillWritesTheCheckFile) {
  // Nothing is expected to answer on port 1, so the request fails, yet HasUpdate writes the check
  // file before looking at the result.
  setenv("TRELVO_QOX_RELEASE_LOCATION", "http://127.0.0.1:1", 1);
  TempDir dir;
  std::string path = (dir.path() / "check").string();
  auto r = HasUpdate(V("v2.11.1"), path, runctx::Background(), quiet);
  ASSERT_FALSE(r);
  // Only the prefix is checked, since the transport's own error text follows it.
  EXPECT_EQ(r.error().Message().rfind("get latest version: update check request: ", 0), 0u) << r.error().Message();
  EXPECT_FALSE(ShouldRunCheck(path));
}

TEST_F(ReleaseServer, AnUnwritableCheckFileIsLoggedAndTheCheckCarriesOn) {
  TempDir dir;
  // A directory that is not there, its name carrying an escape sequence: the
  // line is the logger's, with the name shown escaped.
  std::string path = (dir.path() / "gone\x1b[2J" / "check").string();
  auto sink = std::make_shared<log::StringSink>();
  // The console logger writes into sink. The failed write is logged and the update result is still
  // returned.
  auto r = HasUpdate(V("v2.11.1"), path, runctx::Background(), log::Logger::Console(sink, true));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->first);
  std::string line = sink->str();
  EXPECT_NE(line.find("failed writing last update check time:  failed writing current time to file: "),
            std::string::npos)
      << line;
  // The escape byte appears as \e in the logged line and never raw.
  EXPECT_NE(line.find("gone\\e[2J"), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST_F(ReleaseServer, ApplyUpdateSwapsTheExecutable) {
  TempDir dir;
  std::string exe = (dir.path() / "qox").string();
  WriteAll(exe, ReadAll("/bin/true"));
  ASSERT_FALSE(static_cast<bool>(ApplyUpdate(V("v2.12.0"), runctx::Background(), exe)));
  EXPECT_EQ(ReadAll(exe), assetBody);
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The 0755 mode from downloadAsset's fchmod is carried by the renamed file.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(dir.path() / ".qox.old"));
  EXPECT_FALSE(fs::exists(dir.path() / ".qox.new"));
}

// The swap is one rename, of the run's own download: up to it the
// executable's name holds the old program, after it the new one, and no
// other name is made but the run's lock. What earlier runs left beside the
// executable (their swap files and a lock no longer held) goes first, and
// nothing else does.
TEST_F(ReleaseServer, SwapIsOneRenameAndLeavesNothingBeside) {
  TempDir dir;
  const fs::path exe = dir.path() / "qox";
  const std::string original = ReadAll("/bin/true");
  WriteAll(exe, original);
  // Leftovers of older swap schemes and of a run cut short, all of which RemoveLeftovers matches.
  WriteAll(dir.path() / ".qox.old", "the old program of a swap that was cut");
  WriteAll(dir.path() / ".qox.new", "half a download");
  WriteAll(dir.path() / ".qox.new-Ab12Cd", "half a download of a newer run");
  // A lock file no run holds: TryLockFile takes it, and it is gone after the run.
  WriteAll(dir.path() / ".qox.update.lock", "");
  // Five characters follow the dash where IsLeftover needs six alphanumerics, so this file must
  // survive.
  WriteAll(dir.path() / ".qox.new-notes", "not a download");
  std::vector<std::string> renames;
  // Called before each rename fsutil makes. The download's name is cut to its prefix without the
  // six random characters. At that moment the executable must still be the original, the download
  // must hold the asset, and the leftovers must already be gone.
  fsutil::detail::beforeTreeRename = [&](const std::string& from, const std::string& to) {
    renames.push_back(fs::path(from).filename().string().substr(0, 9) + " " + fs::path(to).filename().string());
    EXPECT_EQ(ReadAll(exe), original);
    EXPECT_EQ(ReadAll(from), assetBody);
    std::vector<std::string> want{".qox.new-notes", ".qox.update.lock", "qox", fs::path(from).filename().string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(dir.path()), want);
  };
  Err e = ApplyUpdate(V("v2.12.0"), runctx::Background(), exe.string());
  // Cleared before the assertions so a failure cannot leave the hook set for later tests.
  fsutil::detail::beforeTreeRename = nullptr;
  ASSERT_FALSE(static_cast<bool>(e)) << e.Message();
  // Exactly one rename: the download over the executable.
  EXPECT_EQ(renames, std::vector<std::string>{".qox.new- qox"});
  EXPECT_EQ(ReadAll(exe), assetBody);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".qox.new-notes", "qox"}));
}

// While another run holds the executable's lock, an update fails at once
// saying so, and leaves that run's download and the executable as they are.
TEST_F(ReleaseServer, UpdateFailsWhileAnotherRunHoldsTheLock) {
  TempDir dir;
  const fs::path exe = dir.path() / "qox";
  WriteAll(exe, ReadAll("/bin/true"));
  // The lock stays held by this process while other lives, so ApplyUpdate's TryLockFile reports it
  // as held.
  auto other = fsutil::TryLockFile((dir.path() / ".qox.update.lock").string(), "update lock");
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  // It must survive because RemoveLeftovers runs only after the lock has been taken.
  WriteAll(dir.path() / ".qox.new-Zz99Yy", "the other run's download so far");
  Err e = ApplyUpdate(V("v2.12.0"), runctx::Background(), exe.string());
  ASSERT_TRUE(static_cast<bool>(e));
  EXPECT_EQ(e.Message(), "another qox run is updating \"" + exe.string() + "\" (it holds \"" +
                             (dir.path() / ".qox.update.lock").string() + "\"); try again once it has ended");
  EXPECT_EQ(ReadAll(exe), ReadAll("/bin/true"));
  EXPECT_EQ(ReadAll(dir.path() / ".qox.new-Zz99Yy"), "the other run's download so far");
}

// An update lock that is a directory, a link or a FIFO is named as qox's
// lock, with what to do; it is never followed or used, and stays, and the
// executable is left as it is.
TEST_F(ReleaseServer, AnUpdateLockThatIsNoFileIsNamedAsQoxs) {
  struct Case {
    const char* kind;
    std::function<void(const fs::path& lock, const fs::path& theirs)> make;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"a symbolic link", [](const fs::path& lock, const fs::path& theirs) { fs::create_symlink(theirs, lock); }},
      {"not a regular file", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    const fs::path exe = dir.path() / "qox", lock = dir.path() / ".qox.update.lock", theirs = dir.path() / "theirs";
    WriteAll(exe, ReadAll("/bin/true"));
    WriteAll(theirs, "theirs\n");
    c.make(lock, theirs);
    // The type is read without following a link, so it can be checked unchanged after the run.
    const auto kind = fs::symlink_status(lock).type();
    Err e = ApplyUpdate(V("v2.12.0"), runctx::Background(), exe.string());
    ASSERT_TRUE(static_cast<bool>(e));
    // The text comes straight from the lock error, with no "lock executable" prefix, because
    // ApplyUpdate passes on unwrapped any lock error that is not a PathError.
    EXPECT_EQ(e.Message(), "qox's update lock \"" + lock.string() + "\" is " + c.kind +
                               ", not the file qox makes there: remove it and try again");
    EXPECT_EQ(fs::symlink_status(lock).type(), kind);
    EXPECT_EQ(ReadAll(theirs), "theirs\n");
    EXPECT_EQ(ReadAll(exe), ReadAll("/bin/true"));
  }
}

// Only the file the run wrote is swapped in: a download whose name was taken
// by another file meanwhile fails, and that file stays as it is.
TEST_F(ReleaseServer, OnlyTheRunsOwnDownloadIsSwappedIn) {
  TempDir dir;
  const fs::path exe = dir.path() / "qox";
  WriteAll(exe, ReadAll("/bin/true"));
  const std::string other = ReadAll("/bin/false");
  // Renames another program over the download's name, so the name leads to a different file than
  // ApplyUpdate's descriptor. Size, digest and ELF checks still pass through the descriptor, and
  // only the Names check fails.
  onAsset = [&] {
    for (const auto& name : Names(dir.path())) {
      if (!name.starts_with(".qox.new")) continue;
      WriteAll(dir.path() / "planted", other);
      fs::rename(dir.path() / "planted", dir.path() / name);
    }
  };
  Err e = ApplyUpdate(V("v2.12.0"), runctx::Background(), exe.string());
  ASSERT_TRUE(static_cast<bool>(e));
  EXPECT_NE(e.Message().find("was replaced while it was written"), std::string::npos) << e.Message();
  EXPECT_EQ(ReadAll(exe), ReadAll("/bin/true"));
  std::vector<std::string> names = Names(dir.path());
  // The planted file keeps the download's name because OwnFile removes its path only while that
  // path still leads to its own descriptor. Sorted, the dot name comes first.
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(ReadAll(dir.path() / names[0]), other);
}

TEST_F(ReleaseServer, FailedDownloadsLeaveTheExecutable) {
  TempDir dir;
  std::string exe = (dir.path() / "qox").string();
  std::string original = ReadAll("/bin/true");
  WriteAll(exe, original);
  struct Case {
    std::string version, body, want;
  };
  // The v9.9.9 case gets a 404, the HTML fails the ELF magic, and the empty body fails the 20-byte
  // header read. In each case OwnFile removes the download, leaving only the executable.
  Case cases[] = {
      {"v9.9.9", assetBody, "download asset: could not find the release asset"},
      {"v2.12.0", "<html>not a program</html>", "download asset: the downloaded release is not an executable"},
      {"v2.12.0", "", "download asset: the downloaded release is empty or truncated"},
  };
  for (const auto& c : cases) {
    assetBody = c.body;
    Err e = ApplyUpdate(V(c.version.c_str()), runctx::Background(), exe);
    ASSERT_TRUE(static_cast<bool>(e)) << c.version;
    EXPECT_EQ(e.Message(), c.want);
    EXPECT_EQ(ReadAll(exe), original);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"qox"});
  }
}

// A release location that accepts and never answers fails the download on
// the stall limit of downloads, and the executable stays.
TEST(ApplyUpdate, StalledDownloadFailsOnTheStallLimit) {
  // Accepts connections and never answers.
  qox::testing::SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  setenv("TRELVO_QOX_RELEASE_LOCATION", silent.url("http", "").c_str(), 1);
  // A one-second stall limit keeps the test short and appears in the expected message.
  setenv("TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT", "1", 1);
  TempDir dir;
  std::string exe = (dir.path() / "qox").string();
  WriteAll(exe, ReadAll("/bin/true"));
  Err e = ApplyUpdate(V("v2.12.0"), runctx::Background(), exe);
  // Computed before unsetting so it matches the URL ApplyUpdate requested.
  const std::string url = buildAssetURL("v2.12.0");
  unsetenv("TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT");
  unsetenv("TRELVO_QOX_RELEASE_LOCATION");
  ASSERT_TRUE(static_cast<bool>(e));
  // Nothing was written, so the failure is the network kind, "downloading asset", with fetch's
  // stall message.
  EXPECT_EQ(e.Message(), "download asset: downloading asset: GET \"" + url +
                             "\": no data received for 1s (set TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT to change it)");
  EXPECT_EQ(ReadAll(exe), ReadAll("/bin/true"));
  EXPECT_EQ(Names(fs::path(exe).parent_path()), std::vector<std::string>{"qox"});
}

TEST(AssetURL, Linux) {
  setenv("TRELVO_QOX_RELEASE_LOCATION", "https://dl.example", 1);
  std::string url = buildAssetURL("v2.12.0");
  unsetenv("TRELVO_QOX_RELEASE_LOCATION");
  // Either architecture is accepted, since the name comes from the build's own architecture.
  EXPECT_TRUE(url == "https://dl.example/qox/cli/v4/v2.12.0/cli-qox-linux-amd64" ||
              url == "https://dl.example/qox/cli/v4/v2.12.0/cli-qox-linux-arm64")
      << url;
}

}  // namespace
}  // namespace qox::update::update_test
