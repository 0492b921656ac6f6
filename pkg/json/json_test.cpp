#include "pkg/json/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qox::json {
namespace {

TEST(Writer, CompactIndentedAndEscapes) {
  auto d = Parse(R"({"b":[1,2.5,"<a&b>"],"a":{},"c":[],"d":null,"e":true,"f":"line\nbreak\u2028"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(Write(*d).value(),
            R"({"b":[1,2.5,"\u003ca\u0026b\u003e"],"a":{},"c":[],"d":null,"e":true,"f":"line\nbreak\u2028"})");
  EXPECT_EQ(Write(*d, {.Indent = "  ", .EscapeHTML = false}).value(),
            "{\n  \"b\": [\n    1,\n    2.5,\n    \"<a&b>\"\n  ],\n  \"a\": {},\n  \"c\": [],\n  \"d\": null,\n"
            "  \"e\": true,\n  \"f\": \"line\\nbreak\\u2028\"\n}");
  EXPECT_EQ(Write(Dom(std::string("bad\xff"))).value(), "\"bad\\ufffd\"");
}

TEST(Writer, Numbers) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {{1e6, "1000000"}, {2.0, "2"},       {0.1, "0.1"},       {1e21, "1e+21"},
                        {1e20, "100000000000000000000"},    {1e-7, "1e-7"},     {0.000001, "0.000001"},
                        {-1.5, "-1.5"}, {123456789.125, "123456789.125"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v).value(), c.want) << c.v;
  EXPECT_FALSE(Write(Dom(std::nan(""))).has_value());
  EXPECT_FALSE(Write(Dom(INFINITY)).has_value());
}

TEST(Reader, ErrorsAndLimits) {
  EXPECT_FALSE(Parse("{\"a\":").has_value());
  EXPECT_FALSE(Parse(std::string(100000, '[')).has_value());
  auto deep = Parse(std::string(kMaxDepth + 5, '[') + std::string(kMaxDepth + 5, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().Message().find("max depth"), std::string::npos);
  auto dup = Parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(Write(*dup).value(), R"({"a":2})");
}

}  // namespace
}  // namespace qox::json
