#include "pkg/httpclient/answer.h"

#include <gtest/gtest.h>

namespace qox::httpclient::answer_test {
namespace {

TEST(Answer, QuotedBodyIsCutAtACharacter) {
  EXPECT_EQ(QuotedBody(""), "");
  EXPECT_EQ(QuotedBody(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(QuotedBody(std::string(1025, 'a')), std::string(1024, 'a') + " ... [cut: 1025 bytes in all]");
  // "é" (two bytes) across the limit is left out whole.
  std::string text = std::string(1023, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(QuotedBody(text), std::string(1023, 'a') + " ... [cut: 1026 bytes in all]");
  // One line.
  EXPECT_EQ(QuotedBody("<p>a</p>\r\n  <p>b</p>\n\n\tc  d"), "<p>a</p> <p>b</p> c  d");
  // Redacted before its lines are joined: a header line is found at its start.
  EXPECT_EQ(QuotedBody("denied\nx-api-key: k3y-qb1\n"), "denied x-api-key: [REDACTED] ");
}

TEST(Answer, DescribeBody) {
  struct Case {
    Headers headers;
    std::string body, want;
  };
  const Case cases[] = {
      {{{"content-type", "Text/HTML; charset=utf-8"}}, "<html>", "text/html, 6 bytes"},
      {{}, "", "no content type, empty body"},
      {{{"Content-Type", "application/json"}}, "", "application/json, empty body"},
      {{{"Content-Type", "\x1b[31mred"}}, "x", "no content type, 1 byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeBody(Response{.status = 200, .headers = c.headers, .body = c.body}), c.want) << c.want;
  }
}

}  // namespace
}  // namespace qox::httpclient::answer_test
