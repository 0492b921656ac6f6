#include "pkg/strutil/strutil.h"

#include <gtest/gtest.h>

#include <limits>

namespace qox::strutil::strutil_test {
namespace {

TEST(StrutilTest, TrimAndCase) {
  EXPECT_EQ(TrimSpace(" \t\v\f\r\n a b \n"), "a b");
  EXPECT_EQ(TrimSpace(" \n\t"), "");
  EXPECT_EQ(TrimSpace("\xc2\xa0x"), "\xc2\xa0x");  // only ASCII white space
  EXPECT_EQ(Lower("JSON-Ä1"), "json-Ä1");
  EXPECT_EQ(Upper("yaml-ä1"), "YAML-ä1");
}

TEST(StrutilTest, UpperUnicodeMapsEachCharacterAlone) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"my-app_2", "MY-APP_2"},             // hyphens, digits and underscores stay
      {"äöü", "ÄÖÜ"},                       // Latin-1 letters
      {"straße", "STRAßE"},                 // no one-to-many mapping: ß stays
      {"ǆ ǅ", "Ǆ Ǆ"},                       // digraphs: title and lower case map to upper
      {"σς", "ΣΣ"},                         // final sigma
      {"ı i", "I I"},                       // dotless i; no Turkish dotted capital
      {"𐐨", "𐐀"},                          // outside the Basic Multilingual Plane
      {"ａ", "Ａ"},                          // full-width
      {"ABC 東京", "ABC 東京"},             // no case: unchanged
      {"a\xff" "b\xc3", "A\xff" "B\xc3"},  // not UTF-8: bytes kept
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(UpperUnicode(in), want) << in;
}

TEST(StrutilTest, PrintableShowsWhatATerminalWouldObey) {
  struct Case {
    std::string in, printable, line;
  };
  const Case cases[] = {
      {"plain text, é 東京 🚀", "plain text, é 東京 🚀", "plain text, é 東京 🚀"},
      // the window title, a cleared screen, a bell
      {"a\x1b]0;owned\x07\x1b[2Jb", R"(a\e]0;owned\a\e[2Jb)", R"(a\e]0;owned\a\e[2Jb)"},
      // a forged line: kept by Printable (cells hold several lines), shown by PrintableLine
      {"one\n12:00PM INF done", "one\n12:00PM INF done", R"(one\n12:00PM INF done)"},
      {"\t\r\b\v\f\x01\x7f", R"(\t\r\b\v\f\u0001\u007f)", R"(\t\r\b\v\f\u0001\u007f)"},
      // C1 controls: CSI and NEL in their UTF-8 form
      {"x\xc2\x9b" "6n\xc2\x85y", R"(x\u009b6n\u0085y)", R"(x\u009b6n\u0085y)"},
      // bidirectional overrides, embeddings, isolates and marks
      {"abc\u202edcb\u202c \u2066i\u2069 \u200e\u200f\u061c\u202a\u202b\u202d\u2067\u2068",
       R"(abc\u202edcb\u202c \u2066i\u2069 \u200e\u200f\u061c\u202a\u202b\u202d\u2067\u2068)",
       R"(abc\u202edcb\u202c \u2066i\u2069 \u200e\u200f\u061c\u202a\u202b\u202d\u2067\u2068)"},
      // the line and paragraph separators start a line for some readers
      {"one\u2028two\u2029INF forged", R"(one\u2028two\u2029INF forged)", R"(one\u2028two\u2029INF forged)"},
      // invisible: a soft hyphen, a zero-width no-break space, annotation marks
      {"a\u00adb\ufeffc\ufff9\ufffb", R"(a\u00adb\ufeffc\ufff9\ufffb)", R"(a\u00adb\ufeffc\ufff9\ufffb)"},
      // neighbours of the escaped characters stay
      {"\u2027\u202f\u2065\u206a\u00a0\ufffc", "\u2027\u202f\u2065\u206a\u00a0\ufffc",
       "\u2027\u202f\u2065\u206a\u00a0\ufffc"},
      // not UTF-8: a lone continuation byte, a cut sequence, an encoded surrogate
      {"a\x80" "b\xe2\x80", R"(a\x80b\xe2\x80)", R"(a\x80b\xe2\x80)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)", R"(\xed\xa0\x80)"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.in), c.printable) << c.in;
    EXPECT_EQ(PrintableLine(c.in), c.line) << c.in;
    EXPECT_EQ(PrintableLine(c.in).find_first_of("\x1b\x07\n\r"), std::string::npos) << c.in;
    // escaped text has nothing left to escape
    EXPECT_EQ(PrintableLine(PrintableLine(c.in)), PrintableLine(c.in)) << c.in;
  }
}

TEST(StrutilTest, Split) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Split("a/b:c", '/'), (V{"a", "b:c"}));
  EXPECT_EQ(Split("", ':'), (V{""}));
  EXPECT_EQ(Split("a::", ':'), (V{"a", "", ""}));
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
}  // namespace qox::strutil::strutil_test
