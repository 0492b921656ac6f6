/*
 * Drives `internal show-user` in process inside a sandboxed home. It runs first with no config and
 * expects the not-logged-in error, then with a written config.yaml, checking the exact JSON output
 * and that an upper-case format name falls back to the table.
 */
#include <gtest/gtest.h>

#include "tests/support/in_process.h"

namespace qox::commands::internal::internal_test {
namespace {

using namespace qox::testing;

TEST(ShowUser, TheStoredUserID) {
  Sandbox box;
  // Keeps the update notification off so the captured output holds only the command's own text.
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";

  // The sandbox starts with no config, so no user id is stored and nothing reaches standard
  // output.
  CallResult none = Call(box, {"internal", "show-user"});
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Messages(none.err), "Not logged in\n");

  WriteAll(box.home() / ".qox" / "config.yaml",
           "uuid: 0b4f6a1e-2f4c-4d8e-9a7b-1c2d3e4f5a6b\n"
           "user_id: 8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01\n"
           "show_update_notification: false\n");
  CallResult json = Call(box, {"internal", "show-user", "--out", "json"});
  ASSERT_FALSE(json.error) << json.err;
  // The JSON is indented by two spaces and ends with a newline.
  EXPECT_EQ(json.out, "{\n  \"user_id\": \"8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01\"\n}\n");

  // Only exactly "json" is JSON here.
  CallResult upper = Call(box, {"internal", "show-user", "--out", "JSON"});
  ASSERT_FALSE(upper.error) << upper.err;
  // The table's key cell shows user_id as "User Id".
  EXPECT_NE(upper.out.find("| User Id | 8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01 |"), std::string::npos) << upper.out;
}

}  // namespace
}  // namespace qox::commands::internal::internal_test
