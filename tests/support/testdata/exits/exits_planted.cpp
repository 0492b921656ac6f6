// A planted binary of one folder that ends early, fails or misbehaves as
// PLANTED_EXIT says:
//   start       a static initializer calls exit(0) (before main and any test)
//   test        the second test's body calls exit(0)
//   _exit       the second test's body calls _exit(0)
//   quick_exit  the second test's body calls quick_exit(0)
//   fail        a static initializer calls exit(3)
//   hang        a static initializer waits (30 s at most, then SIGALRM ends it)
//   failing     the second test fails
//   atexit      the second test fails, and an atexit handler calls _exit(0)
//   destructor  the second test fails, and a static destructor calls _exit(0)
//   fork        the first test forks and waits for its child, which returns
//               into gtest: the third test fails in the child
//   skip_setup  a global set-up skips, so no test runs
//   skip_all    every test skips
//   skip_one    the first test skips
//   skip_suite  a second suite, PlantedSuiteSetUp, whose SetUpTestSuite
//               skips (gtest runs its test all the same), is added
//   fail_suite  that suite is added, and its SetUpTestSuite fails
//   ubsan       the second test overflows a signed integer
//   leak        the second test leaks a block of the heap
//   locale      the first test makes a locale object (newlocale, which
//               keeps an allocation for good when LOCPATH is set)
//   hang_test   the second test starts a process that leaves its group and
//               writes its pid to PLANTED_PID_FILE, then waits (60 s at most)
//   daemon      the second test starts a process that leaves its group and
//               writes its pid to PLANTED_PID_FILE, and passes
//   fork_fail   the first test forks a child that returns into gtest and
//               finishes the run; the parent then fails and calls _exit(0)
//   env         the first test fails on a variable of a developer's shell
//               that a test must not see (gtest's, a proxy, qox's settings,
//               the sanitizers' options, colours) or on the time zone or
//               umask it sets
//   temp        the third test leaves a directory in TMPDIR
// Unset, its three tests pass; the fourth is disabled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qox::planted::exits_planted {
namespace {

std::string_view Mode() {
  const char* mode = std::getenv("PLANTED_EXIT");
  return mode == nullptr ? "" : mode;
}

const pid_t kFirstPid = getpid();

class SkippingSetUp : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_SKIP() << "the planted global set-up skips"; }
};

// The suite of skip_suite and fail_suite, registered in those modes only.
class SuiteSetUp : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (Mode() == "skip_suite") GTEST_SKIP() << "the planted suite's set-up skips";
    ADD_FAILURE() << "the planted failure of the suite's set-up";
  }
  void TestBody() override {}
};

struct ExitsAtTheEnd {
  ~ExitsAtTheEnd() {
    if (Mode() == "destructor") _exit(0);
  }
} exitsAtTheEnd;

const int kAtStart = [] {
  if (Mode() == "start") std::exit(0);
  if (Mode() == "fail") std::exit(3);
  if (Mode() == "hang") {
    alarm(30);
    pause();
  }
  if (Mode() == "atexit") std::atexit([] { _exit(0); });
  if (Mode() == "skip_setup") ::testing::AddGlobalTestEnvironment(new SkippingSetUp);
  if (Mode() == "skip_suite" || Mode() == "fail_suite") {
    ::testing::RegisterTest("PlantedSuiteSetUp", "Runs", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> SuiteSetUp* { return new SuiteSetUp; });
  }
  return 0;
}();

// Starts a process that leaves the binary's group (a daemon).
void LeaveADaemon() {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (fork() == 0) {
      if (FILE* f = std::fopen(std::getenv("PLANTED_PID_FILE"), "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(getpid()));
        std::fclose(f);
      }
      alarm(60);
      pause();
    }
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

TEST(PlantedExits, First) {
  EXPECT_EQ(kAtStart, 0);
  if (Mode() == "skip_all" || Mode() == "skip_one") GTEST_SKIP() << "the planted first test skips";
  if (Mode() == "fork" && fork() > 0) wait(nullptr);
  if (Mode() == "fork_fail") {
    if (pid_t child = fork(); child > 0) {
      waitpid(child, nullptr, 0);
      ADD_FAILURE() << "the planted failure of the parent";
      _exit(0);
    }
  }
  if (Mode() == "locale") {
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    EXPECT_NE(utf8, locale_t(0));
    if (utf8 != locale_t(0)) freelocale(utf8);
  }
  if (Mode() == "env") {
    for (const char* name : {"GTEST_FILTER", "GTEST_REPEAT", "GTEST_TOTAL_SHARDS", "http_proxy", "HTTPS_PROXY",
                             "ALL_PROXY", "no_proxy", "TRELVO_QOX_PAT", "TRELVO_QOX_TIMEOUT", "CLICOLOR_FORCE",
                             "NO_COLOR"}) {
      EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* options = std::getenv(name);
      EXPECT_TRUE(options != nullptr && std::string_view(options).find("exitcode=0") == std::string_view::npos &&
                  std::string_view(options).find("detect_leaks=0") == std::string_view::npos)
          << name << "=" << (options ? options : "");
    }
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mask, 022u);
    EXPECT_NE(std::getenv("HOME"), nullptr);
    EXPECT_NE(std::getenv("PATH"), nullptr);
  }
}

TEST(PlantedExits, Second) {
  if (Mode() == "skip_all") GTEST_SKIP() << "the planted second test skips";
  if (Mode() == "test") std::exit(0);
  if (Mode() == "_exit") _exit(0);
  if (Mode() == "quick_exit") std::quick_exit(0);
  if (Mode() == "failing" || Mode() == "atexit" || Mode() == "destructor") ADD_FAILURE() << "the planted failure";
  if (Mode() == "ubsan") {
    volatile int big = INT_MAX;
    EXPECT_NE(big + 1, 0);
  }
  if (Mode() == "leak") {
    static int* lost;
    lost = new int[16]();
    EXPECT_EQ(lost[3], 0);
    lost = nullptr;
  }
  if (Mode() == "hang_test" || Mode() == "daemon") LeaveADaemon();
  if (Mode() == "hang_test") {
    alarm(60);
    pause();
  }
}

TEST(PlantedExits, Third) {
  if (Mode() == "skip_all") GTEST_SKIP() << "the planted third test skips";
  if (Mode() == "temp") {
    std::string dir = std::string(std::getenv("TMPDIR")) + "/planted-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
  }
  if (Mode() == "fork") {
    EXPECT_EQ(getpid(), kFirstPid) << "the third test runs in a child forked by the first";
  }
}

TEST(PlantedExits, DISABLED_Fourth) { ADD_FAILURE() << "a disabled test never runs"; }

}  // namespace
}  // namespace qox::planted::exits_planted
