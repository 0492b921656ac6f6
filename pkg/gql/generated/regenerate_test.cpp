// The committed operations are what the generator makes of the description,
// and the generator refuses descriptions that do not add up.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace qox::gql::regenerate_test {
namespace {

using qox::testing::ReadAll;
using qox::testing::RunProgram;
using qox::testing::TempDir;
using qox::testing::WriteAll;

namespace fs = std::filesystem;

// Directory that holds operations.desc and the committed generated.h and generated.cpp, taken from
// a preprocessor macro.
const fs::path kDir = QOX_GQL_GENERATED_DIR;

// Runs the generator program named by QOX_GQLGEN with the description path and then the output
// directory as its arguments; the result carries the exit status and the error text.
qox::testing::RunResult Generate(const fs::path& desc, const fs::path& out) {
  return RunProgram({QOX_GQLGEN, desc.string(), out.string()}, {}, out);
}

// The description is regenerated into a fresh temporary directory and both outputs are compared
// byte for byte, so a hand edit to a committed file, or a description changed without
// regenerating, fails here.
TEST(Regenerate, CommittedOutputIsTheGeneratorsOutput) {
  TempDir out;
  auto r = Generate(kDir / "operations.desc", out.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"generated.h", "generated.cpp"}) {
    // Byte for byte; on a difference: cmake --build build/test -t regenerate-gql
    EXPECT_TRUE(ReadAll(out.path() / name) == ReadAll(kDir / name)) << name << " differs from the description";
  }
}

// Each case makes one textual replacement in a description that generates cleanly. It then expects
// exit status 1, a message with the wanted phrase that names ops.desc, and no generated.h. The
// unmodified description is generated last, in the same directory, so a generator that refused
// everything would still fail the test.
TEST(Regenerate, DescriptionsThatDoNotAddUpAreRefused) {
  const std::string good =
      "operation GetThing: One thing.\n"
      "```\n"
      "query GetThing ($id: uuid!) {\n"
      "\tthing(where: {id:{_eq:$id}}) {\n"
      "\t\tname\n"
      "\t}\n"
      "}\n"
      "```\n"
      "| thing | list of record | (none) |\n"
      "| thing.name | string | |\n";
  struct Case {
    const char* name;
    std::string from, to;  // replaced in the good description
    std::string want;      // part of the message
  };
  // The cases cover the type table disagreeing with the selection in both directions, whitespace
  // that differs from the sent layout, an unmapped variable type, unused and undeclared variables,
  // and a record type with an empty segment column.
  const Case cases[] = {
      {"field without a type line", "| thing.name | string | |\n", "", "selected field thing.name has no type line"},
      {"type line without a field", "| thing.name | string | |\n",
       "| thing.name | string | |\n| thing.id | UUID | |\n", "type line for thing.id matches no selected field"},
      {"blanks instead of a tab", "\t\tname", "\t    name", "not in the layout that is sent"},
      {"blank inside a literal", "{id:{_eq:$id}}", "{id: {_eq:$id}}", "not in the layout that is sent"},
      {"variable type outside the table", "$id: uuid!", "$id: Int!", "no mapping for the variable type Int!"},
      {"unused variable", "($id: uuid!)", "($id: uuid!, $other: String)", "variable $other is never used"},
      {"undeclared variable", "$id}}", "$idd}}", "variable $idd is not declared"},
      {"record without a segment", "| list of record | (none) |", "| list of record | |", "needs a record segment"},
  };
  // One directory serves every case, so the check that generated.h does not exist stays meaningful
  // only while no earlier case has written it.
  TempDir dir;
  for (const auto& c : cases) {
    std::string desc = good;
    auto at = desc.find(c.from);
    // If the text to replace is not found, the case would silently test the good description, so
    // the whole test stops instead.
    ASSERT_NE(at, std::string::npos) << c.name;
    desc.replace(at, c.from.size(), c.to);
    WriteAll(dir.path() / "ops.desc", desc);
    auto r = Generate(dir.path() / "ops.desc", dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("ops.desc:"), std::string::npos) << c.name << ": the message names the line: " << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "generated.h")) << c.name << ": nothing is written";
  }
  // The good description is written over the last broken one in the same directory, so it must be
  // accepted and must produce output there.
  WriteAll(dir.path() / "ops.desc", good);
  auto r = Generate(dir.path() / "ops.desc", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The record selected under thing is expected to be emitted as struct GetThingThing.
  EXPECT_NE(ReadAll(dir.path() / "generated.h").find("struct GetThingThing {"), std::string::npos);
}

}  // namespace
}  // namespace qox::gql::regenerate_test
