/*
 * Tests for the shared metadata pieces SourceUnion and LeafConfig, using a Holder record that
 * stands in for a definition. They also test the generic UnmarshalUnion and MarshalUnion helpers.
 * RunRoundTrips entries give a checker, the YAML input and the expected JSON, plus the expected
 * YAML output when it differs from the input. The YAML tests cover how scalars are chosen and how
 * mismatches are collected. The JSON tests cover case-insensitive keys and refusal by value kind.
 */
#include "pkg/types/metadata/encoding.h"

#include <gtest/gtest.h>

#include "pkg/types/metadata/json_union.h"
#include "pkg/types/metadata/roundtrip_test.h"

namespace qox::metadata::encoding_test {
namespace {

using namespace testing;  // the checks of roundtrip_test.h

// A definition-like holder of the shared pieces.
struct Holder {
  types::SrcInfo<std::string> Name;
  types::Opt<SourceUnion> Source;
  types::Opt<LeafConfig> Session;

  static constexpr auto Fields() {
    using R = Holder;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"source", &R::Source},
        types::Field{"session", &R::Session},
    };
  }
};

// Quoted scalars that look like numbers, booleans or dates stay text. argumentMapping keys come
// out in byte order, so a10 sorts before a2.
TEST(SourceUnion, YAMLFormsWriteBackAsRead) {
  testing::RunRoundTrips({
      {RoundTrip<Holder>, "name: m\nsource: Orders\n", R"({"name":"m","source":"Orders"})"},
      {RoundTrip<Holder>, "name: m\nsource: \"42\"\n", R"({"name":"m","source":"42"})"},
      {RoundTrip<Holder>, "name: m\nsource: \"true\"\n", R"({"name":"m","source":"true"})"},
      {RoundTrip<Holder>, "name: m\nsource: \"2024-01-01\"\n", R"({"name":"m","source":"2024-01-01"})"},
      {RoundTrip<Holder>,
       "name: m\n"
       "source:\n"
       "  dataConnectorName: db\n"
       "  collection: orders\n"
       "  argumentMapping:\n"
       "    a1: x\n"
       "    a2: \"\"\n"
       "    a10: z\n"
       "  dataConnectorCommand:\n"
       "    function: f\n"
       "    procedure: p\n",
       R"({"name":"m","source":{"dataConnectorName":"db","collection":"orders",)"
       R"("argumentMapping":{"a1":"x","a10":"z","a2":""},"dataConnectorCommand":{"function":"f","procedure":"p"}}})"},
      // undeclared keys at depth are dropped; a mapping without the required key
      {RoundTrip<Holder>, "name: m\nsource:\n  collection: c\n  extra: 1\n  dataConnectorCommand: {x: 1}\n",
       R"({"name":"m","source":{"dataConnectorName":"","collection":"c","dataConnectorCommand":{}}})",
       "name: m\nsource:\n  dataConnectorName: \"\"\n  collection: c\n  dataConnectorCommand: {}\n"},
      {RoundTrip<Holder>, "name: m\nsource: ~\nsession: {dropped: 1}\n", R"({"name":"m","session":{}})",
       "name: m\nsession: {}\n"},
      {RoundTrip<Source>, "dataConnectorName: db\nargumentMapping: {}\n",
       R"({"dataConnectorName":"db","argumentMapping":{}})"},
      {RoundTrip<DataConnectorCommand>, "procedure: p\n", R"({"procedure":"p"})"},
      {RoundTrip<LeafConfig>, "a: 1\n", "{}", "{}\n"},
  });
  // The Opt keeps the line of the "source" key, and a text value leaves the record member unset.
  Holder h = FromYAML<Holder>("source: Orders\n");
  ASSERT_TRUE(h.Source && h.Source->Val);
  EXPECT_EQ(h.Source->Val->String, "Orders");
  EXPECT_FALSE(h.Source->Val->Source);
  EXPECT_EQ(h.Source->Line, 1);
}

TEST(SourceUnion, YAMLScalarsThatAreNotTextAreCollectedMismatches) {
  struct Wrap {
    types::SrcInfo<types::List<Holder>> Items;
    static constexpr auto Fields() { return std::tuple{types::Field{"items", &Wrap::Items}}; }
  };
  EXPECT_EQ(YAMLError<Wrap>("items:\n"
                            "  - source: 42\n"
                            "  - source: true\n"
                            "  - name: [x]\n"
                            "    source: 2024-01-01\n"
                            "  - source: [a]\n"
                            "  - source: !custom text\n"),
            "yaml: unmarshal errors:\n"
            "  line 2: unmarshaling source union: 42 cannot be unmarshalled into a string\n"
            "  line 3: unmarshaling source union: true cannot be unmarshalled into a string\n"
            "  line 4: cannot unmarshal !!seq into string\n"
            "  line 5: unmarshaling source union: 2024-01-01 cannot be unmarshalled into a string\n"
            "  line 6: cannot unmarshal !!seq into Source\n"
            "  line 7: unmarshaling source union: text cannot be unmarshalled into a string");
  // An alias of a text is read as the text it stands for.
  Holder h = FromYAML<Holder>("name: &n Orders\nsource: *n\n");
  EXPECT_EQ(h.Source->Val->String, "Orders");
}

// Key matching ignores case ("Source", "DATACONNECTORNAME"). A null source leaves the Opt empty,
// so the key is not written back. Numbers, booleans and arrays are refused by kind. A bad nested
// value reports its dotted field path.
TEST(SourceUnion, JSON) {
  struct Case {
    const char* in;
    const char* wantErr;  // nullptr: reads, and writes back as wantOut
    const char* wantOut;
  };
  const Case cases[] = {
      {R"({"source":"Orders"})", nullptr, R"({"name":"","source":"Orders"})"},
      {R"({"Source":{"DATACONNECTORNAME":"db","collection":"c"}})", nullptr,
       R"({"name":"","source":{"dataConnectorName":"db","collection":"c"}})"},
      {R"({"source":null})", nullptr, R"({"name":""})"},
      {R"({"source":1.5})", "Union does not contain number", nullptr},
      {R"({"source":12})", "Union does not contain number", nullptr},
      {R"({"source":true})", "Union does not contain bool", nullptr},
      {R"({"source":["a"]})", "Union does not contain array", nullptr},
      {R"({"source":{"dataConnectorName":3}})",
       "json: cannot unmarshal number into field \"source.dataConnectorName\" of type string", nullptr},
  };
  for (const auto& c : cases) {
    Holder h;
    Err err = types::ReadJSON(c.in, h);
    if (c.wantErr) {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err.Message(), c.wantErr);
      continue;
    }
    ASSERT_FALSE(err) << c.in << ": " << err.Message();
    EXPECT_EQ(ToJSON(h), c.wantOut);
  }
}

// With both members set, the text wins in JSON and in YAML. An empty union is written as null.
TEST(SourceUnion, BothMembersSetWriteTheText) {
  Source s;
  s.DataConnectorName = types::SrcInfoVal(std::string("db"));
  Holder h;
  h.Source = types::SrcInfoPtr(SourceUnion{.Source = s, .String = "Orders"});
  EXPECT_EQ(ToJSON(h), R"({"name":"","source":"Orders"})");
  EXPECT_EQ(ToYAML(h), "name: \"\"\nsource: Orders\n");
  h.Source = types::SrcInfoPtr(SourceUnion{});
  EXPECT_EQ(ToJSON(h), R"({"name":"","source":null})");
  EXPECT_EQ(ToYAML(h), "name: \"\"\nsource: null\n");
}

// All three steps resolve, through the union into the record's map.
TEST(SourceUnion, WalkEntersTheRecord) {
  Holder h = FromYAML<Holder>("source:\n  dataConnectorName: db\n  argumentMapping:\n    id: key\n");
  std::vector<types::PathStep> path{types::PathStep::K("source"), types::PathStep::K("argumentMapping"),
                                    types::PathStep::K("id")};
  auto r = types::Walk(h, path);
  EXPECT_EQ(r.Line, 4);  // map elements carry the map's position
  EXPECT_EQ(r.Resolved, 3u);
}

// Each target pointer left null turns that member off. An integer fits the Integer target only
// within int64: 9223372036854775807 does, while one more falls to Number as a float. With only
// Number enabled, 3 becomes float 3. With only Integer enabled, 1.5 is refused.
TEST(Union, MembersByKind) {
  struct Case {
    const char* json;
    bool integer, number;
    const char* want;  // the member set ("int 3", "float 1.5") or the error
  };
  const Case cases[] = {
      {"3", true, false, "int 3"},
      {"1.5", true, false, "Union does not contain number"},
      {"1.5", true, true, "float 1.5"},
      {"9223372036854775807", true, true, "int 9223372036854775807"},
      {"9223372036854775808", true, true, "float 9.223372036854776e+18"},
      {"100000000000000000000", true, true, "float 1e+20"},
      {"3", false, true, "float 3"},
      {"3", false, false, "Union does not contain number"},
      {"null", true, true, "Union does not contain null"},
      {"\"x\"", true, true, "Union does not contain string"},
      {"{}", true, true, "Union does not contain object"},
  };
  for (const auto& c : cases) {
    std::optional<int64_t> i;
    std::optional<double> f;
    types::JSONReader r;
    auto d = json::Parse(c.json).value();
    auto filled = UnmarshalUnion(d, UnionTargets<>{.Integer = c.integer ? &i : nullptr, .Number = c.number ? &f : nullptr}, r);
    std::string got = !filled ? filled.error().Message()
                      : i     ? "int " + std::to_string(*i)
                      : f     ? Sprintf("float %g", *f)
                              : "none";
    EXPECT_EQ(got, c.want) << c.json;
  }

  // Map and enumeration targets; writing picks the first member set.
  types::Map<std::string> m;
  std::string e;
  types::JSONReader r;
  auto objTargets = UnionTargets<NoTarget, NoTarget, types::Map<std::string>, std::string>{.Map = &m, .Enum = &e};
  // A filled map or enumeration returns false, not an error.
  EXPECT_EQ(UnmarshalUnion(json::Parse(R"({"b":"1","a":"2"})").value(), objTargets, r), false);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(UnmarshalUnion(json::Parse(R"("Asc")").value(), objTargets, r), false);
  EXPECT_EQ(e, "Asc");

  json::Dom out;
  EXPECT_FALSE(MarshalUnion(UnionValues<NoTarget, NoTarget, types::Map<std::string>>{.Map = &m}, out));
  // The map is written with its keys sorted, whatever the input order was.
  EXPECT_EQ(json::Write(out).value(), R"({"a":"2","b":"1"})");
  double one = 1e6;
  bool yes = true;
  // Number comes before Bool, so 1e6 is written as 1000000 and the bool is ignored.
  EXPECT_FALSE(MarshalUnion(UnionValues<>{.Number = &one, .Bool = &yes}, out));
  EXPECT_EQ(json::Write(out).value(), "1000000");
  // Writing with no member set is an error.
  Err err = MarshalUnion(UnionValues<>{}, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Union must not be null");
}

}  // namespace
}  // namespace qox::metadata::encoding_test
