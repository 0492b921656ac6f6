// Runs the built qox on a pseudo-terminal and types answers to its
// questions, as a user at a terminal would.
//
//   RunResult r = RunOnPty(box, {"project", "delete", "p"},
//                          {{.expect = "This action is irreversible.", .send = "n\r"}});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_NE(r.err.find("Operation cancelled"), std::string::npos);
//
// Standard input and standard error are the terminal (prompts draw on
// standard error); standard output is a pipe, so what a command prints stays
// apart. RunResult::err is everything written to the terminal, with the
// terminal's "\r\n" line ends turned into "\n".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace qox::testing {

// Waits until the terminal has shown expect (after what earlier steps
// matched), then types send.
struct PtyStep {
  std::string expect;
  std::string send;
};

// Runs `qox args...` in the sandbox's working directory and environment. A
// step whose text never shows is not typed; the run ends when qox exits, or
// is killed after limit.
RunResult RunOnPty(const Sandbox& box, const std::vector<std::string>& args, const std::vector<PtyStep>& steps,
                   std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace qox::testing
