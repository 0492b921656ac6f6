/*
 * Runs GetUser against a fake control plane with one canned answer per case. Only a single user
 * succeeds. Empty and doubled lists and the two recognised error texts give the invalid-token
 * message, and a 500 answer keeps its own message.
 */
#include "pkg/user/user.h"

#include <gtest/gtest.h>

#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "tests/support/fake_control_plane.h"

namespace qox::user::user_test {
namespace {

using qox::testing::CannedResponse;
using qox::testing::FakeControlPlane;

TEST(GetUser, ExactlyOneUserOrTheInvalidTokenError) {
  FakeControlPlane cp;
  cp.Start();
  auto http = httpclient::PrepareZyvHttpClient("pat-user-test", "", false, 10, log::Logger());
  ASSERT_TRUE(http);
  // The client posts to the fake server's /v1/graphql path through an HTTP client made with the
  // token "pat-user-test".
  gql::Client client(cp.URL() + "/v1/graphql", "POST", *http);
  const std::string invalid = InvalidPATMessage();
  // Only the prefix is checked, because the link that follows comes from a setting.
  EXPECT_TRUE(invalid.starts_with("PAT is invalid. To create a PAT, refer https://")) << invalid;

  const std::string one = R"({"id":"0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87","email":"dev@example.com"})";
  struct Case {
    const char* name;
    CannedResponse answer;
    std::string wantErr;  // "" for success
  };
  const Case cases[] = {
      {"one user", {.body = R"({"data":{"users":[)" + one + "]}}"}, ""},
      {"no user", {.body = R"({"data":{"users":[]}})"}, invalid},
      {"two users", {.body = R"({"data":{"users":[)" + one + "," + one + "]}}"}, invalid},
      {"unauthorised", {.body = R"({"errors":[{"message":"Authentication hook unauthorized this request"}]})"}, invalid},
      {"another control plane",
       {.body = R"({"errors":[{"message":"field 'users' not found in type: 'query_root'"}]})"}, invalid},
      {"other failures unchanged", {.status = 500, .body = "down"}, "returned error 500 Internal Server Error: down"},
  };
  // Each pass replaces the canned GetUser answer before the call, so every case runs against the
  // same server in turn.
  for (const auto& c : cases) {
    cp.On("GetUser", c.answer);
    auto u = GetUser(runctx::Background(), client, log::Logger());
    if (c.wantErr.empty()) {
      ASSERT_TRUE(u) << c.name << ": " << u.error().Message();
      EXPECT_EQ(u->ID.String(), "0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87");
      EXPECT_EQ(u->Email, "dev@example.com");
    } else {
      ASSERT_FALSE(u) << c.name;
      EXPECT_EQ(u.error().Message(), c.wantErr) << c.name;
    }
  }
  // The last recorded request shows that the token given to the HTTP client goes out as the
  // Authorization header "pat <token>".
  EXPECT_EQ(cp.Requests("GetUser").back().Header("Authorization"), "pat pat-user-test");
}

}  // namespace
}  // namespace qox::user::user_test
