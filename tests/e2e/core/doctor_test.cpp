// `qox doctor` with a fake docker: the built binary's own path and exit
// status (the checks themselves are tested in-process with the command).
#include <gtest/gtest.h>

#include "tests/support/fake_docker.h"
#include "tests/support/harness.h"

namespace qox::testing::doctor_test {
namespace {

// Fixture whose SetUp silences the update notice and hands the sandbox and bin to UseFakeDocker
// before each test.
class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    UseFakeDocker(box, bin.path());
  }
  Sandbox box;
  TempDir bin;
};

TEST_F(Doctor, EveryCheckPasses) {
  RunResult r = box.Run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The location line must quote exactly the path of the binary under test, and only the start of
  // the version line is checked, so any version passes.
  EXPECT_NE(r.out.find("QOX CLI location: \"" + QoxBinary() + "\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QOX CLI version: \""), std::string::npos) << r.out;
  for (const char* c : {"Docker available", "Docker Engine running", "Docker Compose available",
                        "Docker Compose version valid"}) {
    EXPECT_EQ(DoctorResult(r.out, c), "YES") << c << "\n" << r.out;
  }
  // The only log message of a passing run.
  EXPECT_EQ(Messages(r.err), "Evaluating the dependencies of QOX CLI...\n");
}

TEST_F(Doctor, OldComposeIsAFindingNotAFailure) {
  // 2.27.0 is one patch below the v2.27.1 minimum that the advice line names.
  box.env["FAKE_COMPOSE"] = "2.27.0";
  RunResult r = box.Run({"doctor"});
  // An old compose still exits with status 0: only its own check turns to NO.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DoctorResult(r.out, "Docker Compose version valid"), "NO") << r.out;
  EXPECT_NE(r.out.find("Update Docker compose to >=v2.27.1"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qox::testing::doctor_test
