// Runs one CTest entry of a test binary and passes only when the binary ran
// its tests to their end: a binary that exits with status 0 before its tests
// start (a static initializer that calls exit), or in the middle of them (a
// test body that calls exit or _exit), fails its entry instead of passing
// with the tests after it never run.
//
//   qox-test-entry BINARY ARGS...
//
// The proof is gtest's premature-exit file: the file TEST_PREMATURE_EXIT_FILE
// names is made here before the binary starts, and gtest removes it when
// RUN_ALL_TESTS returns (the modes of tests/support/folder_main.cpp that run
// no test remove it as they finish). A file still there after an exit with
// status 0 fails the entry. Any other status is the entry's, and a signal
// that ends the binary ends this program the same way. The binary dies with
// this program, and a TERM, INT or HUP sent here is passed on to it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t child = 0;

void Forward(int sig) {
  if (child > 0) kill(child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: qox-test-entry BINARY ARGS...\n");
    return 2;
  }
  const char* tmp = getenv("TMPDIR");
  std::string marker = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qox-entry-XXXXXX";
  int fd = mkstemp(marker.data());
  if (fd < 0) {
    fprintf(stderr, "qox-test-entry: cannot make the premature-exit file in %s: %s\n",
            tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", strerror(errno));
    return 2;
  }
  close(fd);
  setenv("TEST_PREMATURE_EXIT_FILE", marker.c_str(), 1);

  struct sigaction forward {};
  forward.sa_handler = Forward;
  sigemptyset(&forward.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &forward, nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "qox-test-entry: fork: %s\n", strerror(errno));
    unlink(marker.c_str());
    return 2;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
    execv(argv[1], argv + 1);
    fprintf(stderr, "qox-test-entry: cannot run %s: %s\n", argv[1], strerror(errno));
    _exit(127);
  }
  child = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "qox-test-entry: waitpid: %s\n", strerror(errno));
      unlink(marker.c_str());
      return 2;
    }
  }
  const bool unfinished = access(marker.c_str(), F_OK) == 0;
  unlink(marker.c_str());
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    fprintf(stderr, "qox-test-entry: %s was ended by signal %d (%s)\n", argv[1], sig, strsignal(sig));
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  int code = WEXITSTATUS(status);
  if (code != 0) return code;
  if (unfinished) {
    fprintf(stderr,
            "qox-test-entry: %s exited with status 0 before its tests finished: something called exit "
            "before RUN_ALL_TESTS returned (a static initializer, or a test body), so the tests after it "
            "never ran\n",
            argv[1]);
    return 1;
  }
  return 0;
}
