#include "pkg/strutil/strutil.h"

#include <gtest/gtest.h>

#include <limits>

namespace qox::strutil {
namespace {

TEST(StrutilTest, TrimAndCase) {
  EXPECT_EQ(TrimSpace(" \t\v\f\r\n a b \n"), "a b");
  EXPECT_EQ(TrimSpace(" \n\t"), "");
  EXPECT_EQ(TrimSpace("\xc2\xa0x"), "\xc2\xa0x");  // only ASCII white space
  EXPECT_EQ(Lower("JSON-Ä1"), "json-Ä1");
  EXPECT_EQ(Upper("yaml-ä1"), "YAML-ä1");
}

TEST(StrutilTest, Booleans) {
  struct Case {
    std::string_view text;
    std::optional<bool> flag, yaml;
  };
  const Case cases[] = {
      {"1", true, std::nullopt},       {"t", true, std::nullopt},   {"T", true, std::nullopt},
      {"true", true, true},            {"True", true, true},        {"TRUE", true, true},
      {"0", false, std::nullopt},      {"f", false, std::nullopt},  {"F", false, std::nullopt},
      {"false", false, false},         {"False", false, false},     {"FALSE", false, false},
      {"tRUE", std::nullopt, std::nullopt}, {"yes", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBool(c.text), c.flag) << c.text;
    EXPECT_EQ(ParseYamlBool(c.text), c.yaml) << c.text;
  }
}

TEST(StrutilTest, YamlIntegers) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},          {"+12", 12},        {"-12", -12},      {"1_000", 1000},
      {"0x1F", 31},      {"0X1f", 31},       {"-0o17", -15},    {"0b101", 5},
      {"9223372036854775807", kMax},         {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"", std::nullopt}, {"0x", std::nullopt}, {"1.5", std::nullopt}, {"--1", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseYamlInt(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qox::strutil
