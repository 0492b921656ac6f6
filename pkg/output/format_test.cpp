/*
 * Checks that Parse classifies text both exactly and ignoring case, keeping the text as typed, and
 * that the default is table.
 */
#include "pkg/output/format.h"

#include <gtest/gtest.h>

namespace qox::output::format_test {
namespace {

TEST(Format, ExactAndAnyCase) {
  struct Case {
    const char* typed;
    Kind exact;
    Kind anyCase;
  };
  // Neither comparison trims or aliases: "yml", a leading space, a trailing newline and the empty
  // text are all Other, while mixed case is Other only for Exact.
  const Case cases[] = {
      {"table", Kind::Table, Kind::Table}, {"json", Kind::Json, Kind::Json},   {"yaml", Kind::Yaml, Kind::Yaml},
      {"JSON", Kind::Other, Kind::Json},   {"Yaml", Kind::Other, Kind::Yaml},  {"TaBle", Kind::Other, Kind::Table},
      {"yml", Kind::Other, Kind::Other},   {"", Kind::Other, Kind::Other},     {" json", Kind::Other, Kind::Other},
      {"json\n", Kind::Other, Kind::Other}, {"xml", Kind::Other, Kind::Other},
  };
  for (const auto& c : cases) {
    const Format f = Format::Parse(c.typed);
    EXPECT_EQ(f.Exact(), c.exact) << '"' << c.typed << '"';
    EXPECT_EQ(f.AnyCase(), c.anyCase) << '"' << c.typed << '"';
    EXPECT_EQ(f.Typed(), c.typed);
  }
}

TEST(Format, DefaultIsTable) {
  const Format f;
  EXPECT_EQ(f.Typed(), "table");
  EXPECT_EQ(f.Exact(), Kind::Table);
  EXPECT_EQ(f.AnyCase(), Kind::Table);
}

}  // namespace
}  // namespace qox::output::format_test
