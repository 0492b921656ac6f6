/*
 * Checks BuildErrorRunOf on a fresh context built over string streams. Both stderr pointers must
 * be the context's error stream, and the command and project_name set on the telemetry event must
 * reach the crash scope.
 */
#include "commands/supergraph/build/build_error_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/execution_context.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands::supergraph::build::build_error_run_test {
namespace {

TEST(BuildErrorRunOf, TheRunsStreamsAndCrashScope) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = qox::context::NewExecutionContext({"qox"}, qox::context::Streams{&out, &err, &in});
  ec->Run.TelemetryEvent->SetCommand("qox supergraph build local");
  ec->Run.TelemetryEvent->AddPayload("project_name", "shop");
  qox::supergraph::BuildErrorRun run = BuildErrorRunOf(*ec);
  EXPECT_EQ(run.Stderr, &err);
  EXPECT_EQ(run.Crash.err, &err);
  EXPECT_EQ(run.Crash.command, "qox supergraph build local");
  EXPECT_EQ(run.Crash.projectName, "shop");
  // The version is checked only for being non-empty.
  EXPECT_FALSE(run.Crash.buildVersion.empty());
}

}  // namespace
}  // namespace qox::commands::supergraph::build::build_error_run_test
