// Runs the built qox with its output going to a pipe whose reader goes away
// (`qox ... | head -c1`, a pager quit): the closed pipe as a way a run ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace qox::testing {

struct PipeRun {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // standard error, when it is not the closed pipe
};

// Runs program (the built qox unless given) in the sandbox with its
// standard output (and with bothClosed its standard error too) a pipe, and
// standard error otherwise kept in a file. The pipe's reader is gone before
// the run starts, or with readFirst once it has taken that many bytes (`|
// head -c N`).
PipeRun RunWithClosedOutput(const Sandbox& box, const std::vector<std::string>& args, bool bothClosed,
                            size_t readFirst = 0, const std::string& program = "");

}  // namespace qox::testing
