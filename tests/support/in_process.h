// Runs a qox command line inside the test process: the tool's whole command
// tree over in-memory streams, as the built binary would run it, without
// starting a process.
//
//   Sandbox box;
//   CallResult r = Call(box, {"context", "get", "project"});
//   EXPECT_FALSE(r.error) << r.err;
//
// Call sets the process environment to the sandbox's (what Sandbox::Run
// gives the binary: HOME, PATH with the sandbox's fakes, the switched-off
// outside services, the test's variables) and changes to the working
// directory; both are restored afterwards. What needs a process of its own
// (the exit status, signals, terminals) stays with the tests of the built
// binary.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"
#include "tests/support/harness.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::testing {

struct CallResult {
  // What the run returned; the binary exits with status 1 on an error.
  Err error;
  std::string out;
  // Standard error, ending with the error's log line as the binary writes it.
  std::string err;
};

// Runs `qox args...` in cwd (the sandbox's working directory when empty) with
// input on standard input. The command must exist: the binary offers an
// unknown one to the installed plugins and ends the process.
CallResult Call(const Sandbox& box, const std::vector<std::string>& args, const fs::path& cwd = {},
                const std::string& input = "");

// Builds the command a test puts in the tree.
using CommandFactory = std::function<std::unique_ptr<cli::Command>(qox::context::ExecutionContext&)>;

// Parses and runs `qox args...` on the tool's command tree with the command at
// path (for example {"context", "set"}) replaced by make's, which is given the
// run's execution context: for checking what a command makes of its flags and
// arguments through a fake run function. Nothing is set up: no global
// configuration, no files and no environment are read or written.
CallResult CallWith(const std::vector<std::string>& path, const CommandFactory& make,
                    const std::vector<std::string>& args);

// Runs `qox args...` as Call does (the sandbox's environment and working
// directory, the run set up), with the command make builds placed under the
// group at groupPath: a group missing from the tree is added bare, and a
// command of the same name is replaced. For a command not yet registered in
// the tree, or one run with changed run parts (a clock, a cancellation).
CallResult CallAdding(const Sandbox& box, const std::vector<std::string>& groupPath, const CommandFactory& make,
                      const std::vector<std::string>& args, const fs::path& cwd = {});

}  // namespace qox::testing
