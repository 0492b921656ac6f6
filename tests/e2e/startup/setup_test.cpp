// Setting up a run on the built binary: the global configuration, the user
// lookup against the fake control plane, the clients' settings and the
// plugin directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pkg/gql/generated/generated.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::testing::setup_test {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits, or 0 when `stat` fails, so a missing path shows up as a mode
// mismatch.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The first run creates .qox with mode 0700 and config.yaml with mode 0600. The file starts with a
// uuid, turns update notifications on and is accompanied by the three plugin subdirectories.
TEST(Setup, FirstRunMakesAPrivateConfiguration) {
  Sandbox sb;
  RunResult r = sb.Run({"version"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path dir = sb.home() / ".qox";
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir / "config.yaml"), 0600u);
  std::string cfg = ReadAll(dir / "config.yaml");
  EXPECT_EQ(cfg.rfind("uuid: ", 0), 0u) << cfg;
  EXPECT_NE(cfg.find("show_update_notification: true\n"), std::string::npos) << cfg;
  for (const char* sub : {"bin", "store", "receipts"}) EXPECT_TRUE(fs::is_directory(dir / "plugins" / sub)) << sub;
  // A second run leaves a complete file as it is.
  auto before = fs::last_write_time(dir / "config.yaml");
  ASSERT_EQ(sb.Run({"version"}).status, 0);
  EXPECT_EQ(fs::last_write_time(dir / "config.yaml"), before);
}

TEST(Setup, UserLookupOnceWithTheStoredToken) {
  Sandbox sb;
  FakeControlPlane cp;
  // The fake control plane answers the GetUser query with one user.
  cp.OnData("GetUser", R"({"users":[{"id":"8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01","email":"dev@example.com"}]})");
  cp.Start();
  sb.env.merge(cp.Env());
  sb.env["TRELVO_QOX_PAT"] = "s3cret-token-value";
  RunResult r = sb.Run({"version", "--log-level", "trace"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = cp.Requests("GetUser");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/graphql");
  // The stored token is sent as "pat <token>", along with the client name and a non-empty client
  // version. The body carries no variables.
  EXPECT_EQ(reqs[0].Header("Authorization"), "pat s3cret-token-value");
  EXPECT_EQ(reqs[0].Header("X-Client-Name"), "qox-cli");
  EXPECT_FALSE(reqs[0].Header("X-Client-Version").empty());
  EXPECT_EQ(reqs[0].body.find("\"variables\""), std::string::npos) << reqs[0].body;
  // The exchange is logged at trace level, the token nowhere.
  EXPECT_NE(r.err.find("HTTP request"), std::string::npos);
  // Even at trace level, where the HTTP exchange is logged, the token must not appear on standard
  // error.
  EXPECT_EQ(r.err.find("s3cret-token-value"), std::string::npos) << r.err;
  EXPECT_NE(ReadAll(sb.home() / ".qox" / "config.yaml").find("8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01"),
            std::string::npos);

  // The user id saved by the first run spares the second run a lookup, although the token is still
  // set.
  ASSERT_EQ(sb.Run({"version"}).status, 0);
  EXPECT_EQ(cp.Requests("GetUser").size(), 1u);
}

TEST(Setup, UnreachableControlPlaneDoesNotFailTheRun) {
  Sandbox sb;
  sb.env["TRELVO_QOX_PAT"] = "some-token-1234";
  // With a token but no control plane, the failed lookup is only logged at debug level and the run
  // still exits 0.
  RunResult r = sb.Run({"version", "--log-level", "debug"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\"message\":\"Error fetching user\""), std::string::npos) << r.err;
}

TEST(Setup, CertificateAuthorityErrors) {
  Sandbox sb;
  sb.WriteFile("empty.pem", "no certificates here\n");
  struct Case {
    std::string path, want;
  };
  Case cases[] = {
      {"missing.pem", "creating http client failed: error reading CA missing.pem: open " + sb.At("missing.pem").string() +
                          ": no such file or directory"},
      {"empty.pem", "creating http client failed: unable to append given CA cert"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same variable. A missing file reports the path resolved inside the
    // sandbox, and a file without certificates reports that nothing could be appended. Both end
    // the run with 1.
    sb.env["TRELVO_QOX_CERTIFICATE-AUTHORITY"] = c.path;
    RunResult r = sb.Run({"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.path << "\n" << r.err;
  }
}

}  // namespace
}  // namespace qox::testing::setup_test
