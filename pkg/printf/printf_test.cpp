/*
 * Tests Sprintf against a table of expected outputs for each verb, flag and error marker, and
 * Errorf for how %w keeps causes reachable through Is and As.
 */
#include "pkg/printf/printf.h"

#include <gtest/gtest.h>

namespace qox::printf_test {
namespace {

// Each case formats when the table is built and compares the result with the expected text.
TEST(Sprintf, VerbsTable) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> list{"a", "b"};
  std::optional<int> none;
  Case cases[] = {
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%q", std::string("\xff" "x")), "\"\\xffx\""},
      {Sprintf("%q", "héllo\t"), "\"héllo\\t\""},
      // C1, bidirectional formatting characters and line separators escaped
      {Sprintf("%q", "a\u0085b\u202ec\u2066d\u200f"), "\"a\\u0085b\\u202ec\\u2066d\\u200f\""},
      {Sprintf("%q", "a\u2028b\u2029c"), "\"a\\u2028b\\u2029c\""},
      {Sprintf("%s=%d", "n", 42), "n=42"},
      {Sprintf("%v", list), "[a b]"},
      {Sprintf("%q", list), "[\"a\" \"b\"]"},
      {Sprintf("%v", none), "<nil>"},
      {Sprintf("%v", NewError("boom")), "boom"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%x %X", 255, 255), "ff FF"},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%5d|%-5s|%05d", 42, "ab", -7), "   42|ab   |-0007"},
      {Sprintf("%.2f %v %v %v %v", 3.14159, 2.5, 1e21, 1234567.0, 100000.0), "3.14 2.5 1e+21 1.234567e+06 100000"},
      {Sprintf("%T %T %T", "s", 1, true), "string int bool"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s %s", "only"), "only %!s(MISSING)"},
      {Sprintf("%s", "a", 1), "a%!(EXTRA int=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Is compares error identity and not message text, and only %w links a cause into the result.
TEST(Errorf, WrapKeepsCauseReachable) {
  Err sentinel = NewError("sentinel");
  Err wrapped = Errorf("x: %w", sentinel);
  EXPECT_EQ(wrapped.Message(), "x: sentinel");
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_TRUE(Is(Errorf("outer: %w", wrapped), sentinel));
  // Same text, different identity.
  EXPECT_FALSE(Is(wrapped, NewError("sentinel")));
  // %v formats but does not wrap.
  EXPECT_FALSE(Is(Errorf("x: %v", sentinel), sentinel));
}

// A distinct error type, so that As can locate it by type through two levels of wrapping.
struct Typed : ErrorBase {
  std::string Message() const override { return "typed"; }
};

// As must return the very object that was wrapped, and nullptr for an error of another type.
TEST(Errorf, AsFindsTypedErrorDownTheChain) {
  Err typed(std::make_shared<Typed>());
  Err chain = Errorf("a: %w", Errorf("b: %w", typed));
  const Typed* t = As<Typed>(chain);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, typed.get());
  EXPECT_EQ(As<Typed>(NewError("plain")), nullptr);
}

}  // namespace
}  // namespace qox::printf_test
