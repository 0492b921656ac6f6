// A pseudo-terminal for prompts asked inside the test process: the prompt
// runs on the slave side (pass term() to it); a script on the master side
// waits for what the prompt draws and types keys.
//
//   PtyTerminal pty;
//   pty.Script({{"Continue?", "\r"}});
//   auto yes = cmdprompter::GetYesNoPrompt("Continue?", pty.term());
//   pty.Finish();
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/cmdprompter/cmdprompter.h"

namespace qox::testing {

class PtyTerminal {
 public:
  struct Step {
    std::string waitFor;  // text that must have been drawn first
    std::string keys;
  };

  PtyTerminal();
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  cmdprompter::Terminal term() const { return cmdprompter::Terminal{slave_, slave_}; }

  // Types each step's keys once its text has appeared after the previous
  // step's point on the screen (giving up after 30 s without it).
  void Script(std::vector<Step> steps);
  // Waits for the script to be typed (or given up).
  void Finish();
  // Whether text shows up on the screen (output arrives asynchronously).
  bool Shows(const std::string& text);
  std::string screen();

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_, typist_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string screen_;
};

}  // namespace qox::testing
