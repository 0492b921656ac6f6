/*
 * Tests Maybe's constructors, readers and codec hooks. Case by case, it checks whether each
 * constructor yields a value and how that value is written as JSON and YAML. It also checks that
 * readers report empty after a null is read and keep the old value after a decoding error.
 * Finally, it checks that Maybe members of a record survive reading, writing and a YAML round
 * trip. The records here list their members through a static Fields() table of key and member
 * pointer, in the way pkg/types records do.
 */
#include "pkg/gql/maybe.h"

#include <gtest/gtest.h>

#include "pkg/gql/codec.h"
#include "pkg/gql/maybe_codec.h"
#include "pkg/types/yaml.h"

namespace qox::gql::maybe_test {
namespace {

using JSONMap = types::Map<types::Value>;

// One-member record used as the element of Warnings, so that a list can hold both null and an
// object.
struct Inner {
  std::string Message;
  static constexpr auto Fields() {
    using R = Inner;
    return std::tuple{types::Field{"message", &R::Message}};
  }
};

// A record holding Maybe members, the way control-plane records do.
struct Rec {
  Maybe<std::string> Description;
  Maybe<bool> DryRun;
  // A Maybe of a map separates three states: null, a map that was never made, and a made but empty
  // map.
  Maybe<JSONMap> Env;
  Maybe<uuid::UUID> Id;
  // The list itself is not a Maybe; the expected outputs show it written as [] when nothing was
  // read.
  std::vector<Maybe<Inner>> Warnings;
  // The keys are the JSON and YAML names, and the expected JSON shows that members are written in
  // this table order.
  static constexpr auto Fields() {
    using R = Rec;
    return std::tuple{
        types::Field{"description", &R::Description}, types::Field{"dryRun", &R::DryRun},
        types::Field{"env", &R::Env},                 types::Field{"id", &R::Id},
        types::Field{"warnings", &R::Warnings},
    };
  }
};

// Turns an encoding failure into text, so the case table can compare strings; the "error: " prefix
// keeps a failure from matching any expected encoding.
template <class T>
std::string JSONOf(const Maybe<T>& m) {
  auto s = m.MarshalJSON();
  return s ? *s : "error: " + s.error().Message();
}

template <class T>
std::string YAMLOf(const Maybe<T>& m) {
  auto s = types::MarshalYAML(m);
  return s ? *s : "error: " + s.error().Message();
}

// The cases and the expected results sit in two parallel arrays that are matched by index, and
// their lengths are checked first. Some keeps "" and false as values, while SomeOrNone drops them.
// Blank text is not zero. A made empty map is kept. Some of a map never made holds a value, yet it
// writes JSON null and YAML {}. A nil UUID reached through a pointer is a value, because only the
// pointer is tested.
TEST(Maybe, ConstructorsAndTheirForms) {
  JSONMap empty;
  // Makes the map exist with no entries, unlike JSONMap(), whose entries were never made.
  empty.Entries.emplace();
  JSONMap filled;
  filled.Set("a", types::Value(int64_t{1}));
  uuid::UUID nil;
  struct Case {
    const char* name;
    bool has;
    std::string json;
    std::string yaml;
  };
  const Case cases[] = {
      {"Some empty text", Some(std::string()).HasValue(), JSONOf(Some(std::string())), YAMLOf(Some(std::string()))},
      {"SomeOrNone empty text", SomeOrNone(std::string()).HasValue(), JSONOf(SomeOrNone(std::string())),
       YAMLOf(SomeOrNone(std::string()))},
      {"SomeOrNone blanks", SomeOrNone(std::string("  ")).HasValue(), JSONOf(SomeOrNone(std::string("  "))),
       YAMLOf(SomeOrNone(std::string("  ")))},
      {"SomeOrNone false", SomeOrNone(false).HasValue(), JSONOf(SomeOrNone(false)), YAMLOf(SomeOrNone(false))},
      {"Some false", Some(false).HasValue(), JSONOf(Some(false)), YAMLOf(Some(false))},
      {"SomeOrNone empty map", SomeOrNone(empty).HasValue(), JSONOf(SomeOrNone(empty)), YAMLOf(SomeOrNone(empty))},
      {"SomeOrNone map", SomeOrNone(filled).HasValue(), JSONOf(SomeOrNone(filled)), YAMLOf(SomeOrNone(filled))},
      {"SomeOrNone absent map", SomeOrNone(JSONMap()).HasValue(), JSONOf(SomeOrNone(JSONMap())),
       YAMLOf(SomeOrNone(JSONMap()))},
      {"Some absent map", Some(JSONMap()).HasValue(), JSONOf(Some(JSONMap())), YAMLOf(Some(JSONMap()))},
      {"SomeOrNonePtr null", SomeOrNonePtr<uuid::UUID>(nullptr).HasValue(), JSONOf(SomeOrNonePtr<uuid::UUID>(nullptr)),
       YAMLOf(SomeOrNonePtr<uuid::UUID>(nullptr))},
      {"SomeOrNonePtr nil uuid", SomeOrNonePtr(&nil).HasValue(), JSONOf(SomeOrNonePtr(&nil)),
       YAMLOf(SomeOrNonePtr(&nil))},
  };
  const std::tuple<bool, const char*, const char*> want[] = {
      {true, R"("")", "\"\"\n"},
      {false, "null", "null\n"},
      {true, R"("  ")", "\"  \"\n"},
      {false, "null", "null\n"},
      {true, "false", "false\n"},
      {true, "{}", "{}\n"},
      {true, R"({"a":1})", "a: 1\n"},
      {false, "null", "null\n"},
      {true, "null", "{}\n"},
      {false, "null", "null\n"},
      {true, R"("00000000-0000-0000-0000-000000000000")", "\"00000000-0000-0000-0000-000000000000\"\n"},
  };
  ASSERT_EQ(std::size(cases), std::size(want));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto [has, json, yml] = want[i];
    EXPECT_EQ(c.has, has) << c.name;
    EXPECT_EQ(c.json, json) << c.name;
    EXPECT_EQ(c.yaml, yml) << c.name;
  }
}

TEST(Maybe, ReadersNeverGiveStaleValues) {
  Maybe<std::string> m = Some(std::string("held"));
  // A false Err means success; reading null must empty a Maybe that held a value.
  ASSERT_FALSE(m.UnmarshalJSON("null"));
  EXPECT_FALSE(m.HasValue());
  EXPECT_EQ(m.Unwrap(), std::make_pair(std::string(), false));
  // The message is passed through unformatted, so %s stays literal in the error text.
  auto [v, err] = m.Expect("no value: %s stays as written");
  EXPECT_EQ(v, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no value: %s stays as written");
  EXPECT_EQ(m.OrElse("fallback"), "fallback");

  // A held zero value is a value: OrElse gives it, not the default.
  Maybe<std::string> zero = Some(std::string());
  EXPECT_EQ(zero.OrElse("fallback"), "");
  // second is the Err, which is empty when a held value exists, even a zero one.
  EXPECT_FALSE(zero.Expect("x").second);

  // A bad value is an error and the Maybe keeps what it held.
  Maybe<std::string> kept = Some(std::string("old"));
  // A JSON number cannot become text, so decoding fails and the held "old" survives.
  EXPECT_TRUE(kept.UnmarshalJSON("42"));
  EXPECT_EQ(kept.OrElse(""), "old");
  Maybe<bool> flag = Some(true);
  // An object cannot become a bool; both the value and the held flag stay as they were.
  EXPECT_TRUE(flag.UnmarshalJSON("{}"));
  EXPECT_EQ(flag.Unwrap(), std::make_pair(true, true));
}

// Each case reads its input into a fresh Rec and compares the JSON written from it with the
// expected text. It then writes the record as YAML, reads that into another Rec, and requires the
// two records to be equal.
TEST(Maybe, MembersOfRecordsInJSONAndYAML) {
  struct Case {
    const char* name;
    const char* in;
    bool isYAML;
    const char* wantJSON;
  };
  const Case cases[] = {
      {"empty object: every key written as null, list empty", "{}", false,
       R"({"description":null,"dryRun":null,"env":null,"id":null,"warnings":[]})"},
      {"nulls and values", R"({"description":null,"dryRun":false,"env":{},"id":"0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87",
         "warnings":[null,{"message":"m"}]})",
       false,
       R"({"description":null,"dryRun":false,"env":{},"id":"0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87","warnings":[null,{"message":"m"}]})"},
      {"yaml nulls (word, tilde, empty) and values", "description: ~\ndryRun: null\nenv:\nid: 0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87\n"
       "warnings:\n  - ~\n  - message: m\n",
       true,
       R"({"description":null,"dryRun":null,"env":null,"id":"0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87","warnings":[null,{"message":"m"}]})"},
      {"yaml values", "description: ''\ndryRun: true\nenv: {a: b}\n", true,
       R"({"description":"","dryRun":true,"env":{"a":"b"},"id":null,"warnings":[]})"},
  };
  for (const auto& c : cases) {
    Rec r;
    Err err = c.isYAML ? types::UnmarshalYAML(c.in, r) : types::ReadJSON(c.in, r);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    auto out = types::WriteJSON(r);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.wantJSON) << c.name;
    // Written back and read again, the record is the same.
    auto y = types::MarshalYAML(r);
    ASSERT_TRUE(y) << c.name;
    Rec back;
    ASSERT_FALSE(types::UnmarshalYAML(*y, back)) << c.name << ":\n" << *y;
    EXPECT_TRUE(types::Equal(back, r)) << c.name << ":\n" << *y;
  }

  // Reading null over a held member empties it.
  Rec held;
  held.Description = Some(std::string("d"));
  // An explicit JSON null over a held member empties it.
  ASSERT_FALSE(types::ReadJSON(R"({"description":null})", held));
  EXPECT_FALSE(held.Description.HasValue());
  // A missing member leaves it as it was.
  held.Description = Some(std::string("d"));
  // An absent key does not touch the member, so a value read earlier survives a partial document.
  ASSERT_FALSE(types::ReadJSON(R"({})", held));
  EXPECT_TRUE(held.Description.HasValue());

  // Wrong types fail the whole decode, in both forms.
  Rec bad;
  EXPECT_TRUE(types::ReadJSON(R"({"dryRun":"yes"})", bad));
  EXPECT_TRUE(types::ReadJSON(R"({"id":"not-a-uuid"})", bad));
  Err yerr = types::UnmarshalYAML("dryRun: [1]\nid: nope\n", bad);
  ASSERT_TRUE(yerr);
  EXPECT_NE(yerr.Message().find("line 1"), std::string::npos) << yerr.Message();
  EXPECT_NE(yerr.Message().find("line 2"), std::string::npos) << yerr.Message();
}

}  // namespace
}  // namespace qox::gql::maybe_test
