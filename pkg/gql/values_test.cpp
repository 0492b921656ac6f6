/*
 * Tests the control-plane value types through their own parsers and formatters and through the
 * record codecs: Timestamp's RFC 3339 reading, writing and refusals, the text-scalar codec it
 * shares with UUIDs, JSONObject's null, empty and exact-integer handling, and EnumText's keeping
 * of unknown values. Each codec test declares a small local record whose Fields() tuple names its
 * members, so types::ReadJSON, WriteJSON, MarshalYAML and UnmarshalYAML run on it as on a declared
 * record. The time zone is process-wide, so the tests that format local time set TZ first, and one
 * that moves it elsewhere sets it back to UTC at its end.
 */
#include "pkg/gql/values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pkg/gql/codec.h"
#include "pkg/json/json.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::gql::values_test {
namespace {

// tzset makes the C library re-read TZ, so that Local() and the zone abbreviations that follow use
// the new zone.
void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

TEST(Timestamp, ReadsAndWritesRFC3339) {
  // Under TZ=UTC only offset zero has an abbreviation ("UTC"), so the other offsets below print as
  // "+0530" or "-0230".
  SetZone("UTC");
  struct Case {
    std::string in, rfc3339, rfc1123, rfc822;
  };
  // The rows cover trailing-zero trimming (".500000000" gives ".5", ".000" gives no fraction), a
  // tenth digit cut off (".1234567891" gives ".123456789"), "+00:00" written back as "Z", a
  // negative offset, a leap day and a date before 1970.
  const Case cases[] = {
      {"2024-03-01T10:00:00.1234567+05:30", "2024-03-01T10:00:00.1234567+05:30", "Fri, 01 Mar 2024 10:00:00 +0530",
       "01 Mar 24 10:00 +0530"},
      {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z", "Fri, 01 Mar 2024 10:00:00 UTC", "01 Mar 24 10:00 UTC"},
      {"2024-03-01T10:00:00.500000000Z", "2024-03-01T10:00:00.5Z", "Fri, 01 Mar 2024 10:00:00 UTC",
       "01 Mar 24 10:00 UTC"},
      {"2024-03-01T10:00:00.000Z", "2024-03-01T10:00:00Z", "Fri, 01 Mar 2024 10:00:00 UTC", "01 Mar 24 10:00 UTC"},
      {"2024-03-01T10:00:00.1234567891Z", "2024-03-01T10:00:00.123456789Z", "Fri, 01 Mar 2024 10:00:00 UTC",
       "01 Mar 24 10:00 UTC"},
      {"2023-12-31T23:30:00-02:30", "2023-12-31T23:30:00-02:30", "Sun, 31 Dec 2023 23:30:00 -0230",
       "31 Dec 23 23:30 -0230"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z", "Thu, 29 Feb 2024 00:00:00 UTC", "29 Feb 24 00:00 UTC"},
      {"1969-07-20T20:17:40Z", "1969-07-20T20:17:40Z", "Sun, 20 Jul 1969 20:17:40 UTC", "20 Jul 69 20:17 UTC"},
      {"2005-03-05T14:07:59Z", "2005-03-05T14:07:59Z", "Sat, 05 Mar 2005 14:07:59 UTC", "05 Mar 05 14:07 UTC"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::Parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->RFC3339(), c.rfc3339) << c.in;
    EXPECT_EQ(t->RFC1123(), c.rfc1123) << c.in;
    EXPECT_EQ(t->RFC822(), c.rfc822) << c.in;
  }
  // 10:00+05:30 is 04:30 UTC: 2024-03-01T00:00Z is 1709251200, and 4.5 hours (16200 s) more gives
  // 1709267400; the fraction .1234567 is 123456700 ns.
  auto t = Timestamp::Parse("2024-03-01T10:00:00.1234567+05:30");
  EXPECT_EQ(t->Unix(), 1709267400);
  EXPECT_EQ(t->Nanosecond(), 123456700);
  EXPECT_EQ(t->Local().RFC1123(), "Fri, 01 Mar 2024 04:30:00 UTC");
  EXPECT_EQ(t->Local().RFC3339(), "2024-03-01T04:30:00.1234567Z");
  // With TZ=UTC, Local and UTC yield equal values, zone text included, since operator== compares
  // every field.
  EXPECT_EQ(t->UTC(), t->Local());

  Timestamp zero;
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  // A negative nanosecond borrows from the seconds: one nanosecond before the epoch.
  EXPECT_EQ(Timestamp::FromUnix(0, -1).RFC3339(), "1969-12-31T23:59:59.999999999Z");
}

TEST(Timestamp, LocalZoneHasItsAbbreviation) {
  SetZone("Asia/Kolkata");
  auto t = Timestamp::Parse("2024-03-01T10:00:00Z");
  ASSERT_TRUE(t);
  // 10:00Z in Asia/Kolkata is 15:30, shown with the zone's abbreviation, while RFC 3339 shows the
  // offset.
  EXPECT_EQ(t->Local().RFC1123(), "Fri, 01 Mar 2024 15:30:00 IST");
  EXPECT_EQ(t->Local().RFC822(), "01 Mar 24 15:30 IST");
  EXPECT_EQ(t->Local().RFC3339(), "2024-03-01T15:30:00+05:30");
  // The local zone's own offset reads as the local zone.
  EXPECT_EQ(Timestamp::Parse("2024-03-01T15:30:00+05:30")->RFC1123(), "Fri, 01 Mar 2024 15:30:00 IST");
  // Restores UTC for the tests that follow in the same process.
  SetZone("UTC");
}

// Errors are matched by substring: parse failures name the layout part that failed ("2006", "T",
// "Z07:00", ".000000000"), range errors name the field, and an offset without a colon is refused.
TEST(Timestamp, RefusesWhatIsNotRFC3339) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"yesterday", R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")"},
      {"2024-03-01 10:00:00Z", R"(cannot parse " 10:00:00Z" as "T")"},
      {"2024-03-01T10:00:00", R"(cannot parse "" as "Z07:00")"},
      {"2024-03-01T10:00:00.Z", R"(cannot parse ".Z" as ".000000000")"},
      {"2024-03-01T10:00:00+0530", R"(cannot parse "+0530" as "Z07:00")"},
      {"2024-13-01T10:00:00Z", "month out of range"},
      {"2023-02-29T10:00:00Z", "day out of range"},
      {"2024-03-01T24:00:00Z", "hour out of range"},
      {"2024-03-01T10:00:60Z", "second out of range"},
      {"2024-03-01T10:00:00+24:00", "time zone offset out of range"},
      {"2024-03-01T10:00:00Zjunk", R"(extra text: "junk")"},
      {"", R"(cannot parse "" as "2006")"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::Parse(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_NE(t.error().Message().find(c.want), std::string::npos) << c.in << ": " << t.error().Message();
  }
}

// A timestamp is written as a JSON string and as a plain, unquoted YAML scalar; a number and a
// date without a time are both refused.
TEST(Timestamp, CodecsCarryTheText) {
  struct Rec {
    Timestamp At;
    static constexpr auto Fields() {
      using R = Rec;
      return std::tuple{types::Field{"at", &R::At}};
    }
  };
  Rec r;
  ASSERT_FALSE(types::ReadJSON(R"({"at":"2024-03-01T10:00:00.25+05:30"})", r));
  EXPECT_EQ(*types::WriteJSON(r), R"({"at":"2024-03-01T10:00:00.25+05:30"})");
  EXPECT_EQ(*types::MarshalYAML(r), "at: 2024-03-01T10:00:00.25+05:30\n");
  Rec back;
  ASSERT_FALSE(types::UnmarshalYAML(*types::MarshalYAML(r), back));
  EXPECT_EQ(back.At, r.At);
  EXPECT_TRUE(types::ReadJSON(R"({"at":5})", r));
  EXPECT_TRUE(types::ReadJSON(R"({"at":"2024-03-01"})", r));
}

// UUIDs and timestamps share the text-scalar codec: text in both forms,
// the type's name in mismatches, the parse error for text that is no value.
TEST(TextScalars, UUIDAndTimestampReadAndRefuseAlike) {
  // Two text scalars in one record, so that one read exercises both codecs in field order.
  struct Rec {
    uuid::UUID ID;
    Timestamp At;
    static constexpr auto Fields() {
      using R = Rec;
      return std::tuple{types::Field{"id", &R::ID}, types::Field{"at", &R::At}};
    }
  };
  const std::string json = R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","at":"2024-03-01T10:00:00Z"})";
  Rec r;
  ASSERT_FALSE(types::ReadJSON(json, r));
  EXPECT_EQ(*types::WriteJSON(r), json);
  json::Dom d;
  // Writing into a Dom and then serialising it must give the same text as WriteJSON.
  ASSERT_FALSE(types::WriteJSONValue(r, d));
  EXPECT_EQ(*json::Write(d), json);
  // YAML quotes the UUID text but leaves the timestamp plain.
  EXPECT_EQ(*types::MarshalYAML(r), "id: \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"\nat: 2024-03-01T10:00:00Z\n");
  Rec back;
  ASSERT_FALSE(types::UnmarshalYAML(*types::MarshalYAML(r), back));
  EXPECT_TRUE(types::Equal(back, r));

  struct Case {
    std::string yaml, want;
  };
  // A wrong node kind names the kind and the type ("uuid.UUID", "time.Time"); text that parses to
  // no value reports its line.
  for (const auto& c : std::vector<Case>{
           {"id: [1]\n", "cannot unmarshal !!seq into uuid.UUID"},
           {"at: {a: 1}\n", "cannot unmarshal !!map into time.Time"},
           {"id: nope\n", "line 1: invalid UUID"},
           {"at: 2024-03-01\n", "line 1: "},
       }) {
    Err e = types::UnmarshalYAML(c.yaml, back);
    ASSERT_TRUE(e) << c.yaml;
    EXPECT_NE(e.Message().find(c.want), std::string::npos) << e.Message();
  }
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"id":5})", "uuid.UUID"},
           {R"({"at":true})", "time.Time"},
           {R"({"id":"nope"})", "invalid UUID"},
       }) {
    Err e = types::ReadJSON(text, back);
    ASSERT_TRUE(e) << text;
    EXPECT_NE(e.Message().find(want), std::string::npos) << e.Message();
  }
}

// Both the bare object and the Maybe of one write null while unset.
TEST(JSONObject, UnsetEmptyAndExact) {
  struct Rec {
    JSONObject Obj;
    gql::Maybe<JSONObject> Opt;
    static constexpr auto Fields() {
      using R = Rec;
      return std::tuple{types::Field{"obj", &R::Obj}, types::Field{"opt", &R::Opt}};
    }
  };
  Rec r;
  EXPECT_EQ(*types::WriteJSON(r), R"({"obj":null,"opt":null})");
  // emplace makes the entries exist but empty, which writes {} rather than null.
  r.Obj.Entries.emplace();
  // SomeOrNone treats a made-but-empty object as a value and an unset one as none.
  r.Opt = gql::SomeOrNone(r.Obj);  // an empty object is a value
  EXPECT_EQ(*types::WriteJSON(r), R"({"obj":{},"opt":{}})");
  EXPECT_FALSE(gql::SomeOrNone(JSONObject{}).HasValue());

  // 9007199254740993 is 2^53+1, which a double cannot hold, and 18446744073709551615 is the
  // largest uint64; both must come back exact.
  const std::string text =
      R"({"obj":{"z":1,"big":9007199254740993,"huge":18446744073709551615,"neg":-5,"f":1.5,)"
      R"("nested":{"b":[1,{"y":null}],"a":true},"s":"<x>"},"opt":null})";
  ASSERT_FALSE(types::ReadJSON(text, r));
  EXPECT_EQ(*r.Obj.Find("big")->AsInt(), 9007199254740993);
  EXPECT_EQ(*r.Obj.Find("huge")->AsUint(), 18446744073709551615u);
  EXPECT_FALSE(r.Opt.HasValue());
  EXPECT_EQ(*types::WriteJSON(r),
            R"({"obj":{"big":9007199254740993,"f":1.5,"huge":18446744073709551615,"neg":-5,)"
            R"("nested":{"a":true,"b":[1,{"y":null}]},"s":"\u003cx\u003e","z":1},"opt":null})");
  Rec copy;
  ASSERT_FALSE(types::ReadJSON(*types::WriteJSON(r), copy));
  EXPECT_TRUE(types::Equal(copy, r));

  // Any JSON value other than an object is refused with a "cannot unmarshal" error.
  for (const char* bad : {R"({"obj":"ok"})", R"({"obj":[1]})", R"({"obj":3})"}) {
    auto err = types::ReadJSON(bad, r);
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(err.Message().find("cannot unmarshal"), std::string::npos) << err.Message();
  }
}

TEST(EnumText, HeldAsReceived) {
  // Inherits the constructors, as each enum type derived from EnumText does.
  struct Level : EnumText {
    using EnumText::EnumText;
  };
  struct Rec {
    Level L;
    static constexpr auto Fields() {
      using R = Rec;
      return std::tuple{types::Field{"level", &R::L}};
    }
  };
  Rec r;
  // A value no constant names is kept as received rather than refused; a number is refused.
  ASSERT_FALSE(types::ReadJSON(R"({"level":"SOMETHING_NEW"})", r));
  EXPECT_EQ(r.L.String(), "SOMETHING_NEW");
  EXPECT_TRUE(r.L == Level("SOMETHING_NEW"));
  EXPECT_EQ(*types::WriteJSON(r), R"({"level":"SOMETHING_NEW"})");
  EXPECT_TRUE(types::ReadJSON(R"({"level":1})", r));
}

}  // namespace
}  // namespace qox::gql::values_test
