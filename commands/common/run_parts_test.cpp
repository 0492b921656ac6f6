/*
 * Checks two things: that SpinnerScope starts the spinner once on entry and stops it once for each
 * start on every way out, and that MakeRunParts points its fields at the context's own members.
 */
#include "commands/common/run_parts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "pkg/context/execution_context.h"

namespace qox::commands::run_parts_test {
namespace {

// The guard's starts and stops on each way through a scope.
TEST(SpinnerScope, StartsOnceAndStopsOnEveryWayOut) {
  struct Case {
    const char* name;
    std::function<void(SpinnerScope&)> body;
    int starts, stops;
  };
  const std::vector<Case> cases = {
      {"plain scope", [](SpinnerScope&) {}, 1, 1},
      {"stopped before the end", [](SpinnerScope& s) { s.Stop(); }, 1, 1},
      {"stopped twice", [](SpinnerScope& s) { s.Stop(); s.Stop(); }, 1, 1},
      {"paused for a child", [](SpinnerScope& s) { s.Stop(); s.Start(); }, 2, 2},
      {"left by an exception", [](SpinnerScope&) { throw std::runtime_error("boom"); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0, stops = 0;
    // Declared outside the try so it outlives the guard, which holds references to its two
    // functions.
    RunParts run;
    run.StartSpinner = [&] { ++starts; };
    run.StopSpinner = [&] { ++stops; };
    try {
      SpinnerScope spin(run);
      EXPECT_EQ(starts, 1);
      EXPECT_EQ(stops, 0);
      // A throwing body unwinds the guard, and its destructor still stops the spinner before the
      // catch is reached.
      c.body(spin);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(stops, c.stops);
  }

  // Both functions are empty here: Start and Stop must skip them rather than call an empty
  // std::function.
  RunParts none;  // a record made by hand, without a spinner
  SpinnerScope spin(none);
  spin.Stop();
  spin.Start();
}

TEST(MakeRunParts, TakesTheRunsParts) {
  std::ostringstream out, err;
  auto ec = qox::context::NewExecutionContext({"qox"}, {.Stdout = &out, .Stderr = &err});
  RunParts run = MakeRunParts(*ec);
  EXPECT_EQ(run.Op, "");
  EXPECT_EQ(run.Out, &ec->IO.Stdout);
  EXPECT_EQ(run.ErrOut, &ec->IO.Stderr);
  EXPECT_EQ(run.Logger, &ec->Logger);
  EXPECT_EQ(run.Context, &ec->Context);
  // No spinner before set-up: the guard does nothing.
  SpinnerScope spin(run);
}

}  // namespace
}  // namespace qox::commands::run_parts_test
