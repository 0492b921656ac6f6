// Runs the built qox on a pseudo-terminal, for prompts: standard input,
// output and error are all the terminal's; the test answers each question
// once the text it waits for has appeared.
//
//   PtyResult r = RunInPty(box, {"supergraph", "build", "local"}, {{"Continue with", "n\r"}});
//   EXPECT_EQ(r.status, 0) << r.output;
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/harness.h"

namespace qox::testing {

struct PtyResult {
  int status = -1;     // exit status, or 128 + signal; -1 when it had to be killed
  std::string output;  // everything the terminal showed
};

// One step of a dialogue: wait until the output holds `expect` (after the
// previous step's match), then type `answer`.
struct PtyStep {
  std::string expect;
  std::string answer;
};

// Runs `qox args...` in cwd (the sandbox's working directory when empty)
// with the sandbox's environment (TERM=xterm added). Output is read with a
// bounded poll until the program ends; after limit it is killed.
PtyResult RunInPty(const Sandbox& box, const std::vector<std::string>& args, const std::vector<PtyStep>& dialogue,
                   const fs::path& cwd = {}, std::chrono::seconds limit = std::chrono::seconds(60));

// What a test holds of a program running on a terminal.
struct PtyControl {
  pid_t pid;
  int terminal;  // the master side: what is written there is typed ("\x03" is Ctrl-C)
  // Waits until the output holds part, after the previous wait's match:
  // false when the program ended or 30 s passed without it.
  std::function<bool(const std::string& part)> WaitFor;
  // The same for the first of several parts to appear: its index, or -1.
  std::function<int(const std::vector<std::string>& parts)> WaitForAny;
  // Closes the terminal (its master side) and returns once it is closed, as
  // a window closed or a session dropped would: the program's writes to it
  // fail with EIO from then on, and nothing more of its output is read.
  std::function<void()> HangUp;
};

// How the program is started on the terminal.
struct PtyStart {
  bool IgnoreHangup = false;  // SIGHUP ignored from the start, as under nohup
};

// The same, driven by a thread of the test's instead of a dialogue:
// whileRunning is called on a thread of its own while the program runs (in
// the terminal's foreground, so that Ctrl-C interrupts it), to answer, type
// or send signals as the test needs.
PtyResult RunInPtyWhile(const Sandbox& box, const std::vector<std::string>& args,
                        const std::function<void(const PtyControl&)>& whileRunning, PtyStart start = {});

// The lines a terminal shows once it has taken output: carriage returns, line
// feeds and erasing the line ("\x1b[2K") or the rest of it ("\x1b[K") are
// applied, other escape sequences dropped; a UTF-8 character takes one
// column. Trailing blanks are cut.
std::vector<std::string> ScreenLines(const std::string& output);

}  // namespace qox::testing
