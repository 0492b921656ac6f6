// The example record: every shape of member that records use.
#include "pkg/types/record.h"

#include <cmath>

#include <gtest/gtest.h>

#include "pkg/json/json.h"

namespace qox::types::record_test {
namespace {

// Small record with one required text and one optional flag. Example uses it as an optional nested
// member, and Doc uses it as the element of its list and map members.
struct Nested {
  SrcInfo<std::string> Mode;
  Opt<bool> Enabled;

  // Each Field pairs the key used in YAML and JSON with a member pointer. The order of the tuple
  // fixes the order in which keys are written, as it does for Example.
  static constexpr auto Fields() {
    using R = Nested;
    return std::tuple{
        Field{"mode", &R::Mode},
        Field{"enabled", &R::Enabled},
    };
  }
};

// SrcInfo members are written even when empty (`name: ""`, `paths: []`), while Opt members are
// written only when set, as the expected texts in the tests below show.
struct Example {
  SrcInfo<std::string> Name;                 // required text
  Opt<std::string> Description;              // optional text
  SrcInfo<List<std::string>> Paths;          // required list
  Opt<Map<std::string>> Labels;              // optional map
  Opt<Nested> Settings;                      // optional nested record
  // The record holds itself through Opt, so a child that is present is written with its own
  // required name and paths.
  Opt<Example> Child;                        // recursive member
  Opt<Value> Literal;                        // free-form value
  Opt<double> Ratio;                         // optional number

  // Writers follow this tuple order, not the input's order. In WritesYAMLInDeclaredOrder, "child"
  // comes first in the input, but the output starts with "name".
  static constexpr auto Fields() {
    using R = Example;
    return std::tuple{
        Field{"name", &R::Name},
        Field{"description", &R::Description},
        Field{"paths", &R::Paths},
        Field{"labels", &R::Labels},
        Field{"settings", &R::Settings},
        Field{"child", &R::Child},
        Field{"literal", &R::Literal},
        Field{"ratio", &R::Ratio},
    };
  }
};

// Failures are EXPECTs rather than ASSERTs, so the helper still returns whatever record was
// filled. The streamed messages are built only when an expectation fails.
Example FromYAML(std::string_view text) {
  auto root = yaml::ParseDocument(text);
  EXPECT_TRUE(root.has_value()) << root.error().Message();
  Example e;
  Err err = ReadYAML(*root, e);
  EXPECT_FALSE(err) << err.Message();
  return e;
}

// Converts the record to a node, then emits that one node as YAML text.
std::string ToYAML(const Example& e) {
  auto n = WriteYAML(e);
  EXPECT_TRUE(n.has_value());
  return yaml::Emit({*n}).value();
}

// On failure it returns an empty string, so the caller's comparison fails instead of throwing.
std::string ToJSON(const Example& e) {
  auto s = WriteJSON(e);
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s.value_or("");
}

// An empty value for a required text reads as "" with no position. For an optional member it
// leaves the member absent. On output, the unset list is written as [] in YAML but as null in
// JSON.
TEST(Record, EmptyKeysReadAsEmptyAndAbsent) {
  Example e = FromYAML("name:\ndescription:\n");
  EXPECT_EQ(e.Name.Val, "");
  EXPECT_FALSE(e.Name.Line);
  EXPECT_FALSE(e.Description);
  EXPECT_EQ(ToYAML(e), "name: \"\"\npaths: []\n");
  EXPECT_EQ(ToJSON(e), R"({"name":"","paths":null})");
}

// Covers each member shape in one document. The undeclared key at the end must be skipped without
// an error.
TEST(Record, ReadsEveryShapeWithPositions) {
  Example e = FromYAML(
      "name: api # keep\n"
      "paths:\n"
      "  - a\n"
      "  - b\n"
      "labels: {z: 1, a: two}\n"
      "settings:\n"
      "  mode: fast\n"
      "  enabled: true\n"
      "child:\n"
      "  name: inner\n"
      "  child:\n"
      "    name: leaf\n"
      "literal: {k: [1, 2.5, x, null]}\n"
      "undeclared: {deep: 1}\n");
  // Positions count from 1: in "name: api", the value starts at column 7. The trailing comment is
  // kept with its "#".
  EXPECT_EQ(e.Name.Val, "api");
  EXPECT_EQ(e.Name.Line, 1);
  EXPECT_EQ(e.Name.Column, 7);
  EXPECT_EQ(e.Name.LineComment, "# keep");
  ASSERT_EQ(e.Paths.Val.size(), 2u);
  EXPECT_EQ(e.Paths.Val[1].Val, "b");
  EXPECT_EQ(e.Paths.Val[1].Line, 4);
  ASSERT_TRUE(e.Labels);
  // The unquoted 1 in the labels map is read as the text "1", because the map holds texts.
  EXPECT_EQ(*e.Labels->Val->Find("z"), "1");
  ASSERT_TRUE(e.Settings && e.Settings->Val);
  EXPECT_EQ(e.Settings->Val->Mode.Val, "fast");
  EXPECT_TRUE(*e.Settings->Val->Enabled->Val);
  ASSERT_TRUE(e.Child && e.Child->Val->Child);
  EXPECT_EQ(e.Child->Val->Child->Val->Name.Val, "leaf");
  // "leaf" sits on the twelfth line of the input, two child levels down.
  EXPECT_EQ(e.Child->Val->Child->Val->Name.Line, 12);
  // The free-form value keeps each scalar's kind: 1 becomes int64, 2.5 becomes double, x becomes
  // text, and null becomes the null Value.
  Value want = Value::Map{{"k", Value::List{int64_t{1}, 2.5, "x", nullptr}}};
  EXPECT_EQ(*e.Literal->Val, want);
}

// Keys arrive out of declared order. Map keys are sorted differently by the two writers: YAML puts
// item2 before item10, while JSON compares bytes and puts item10 before item2.
TEST(Record, WritesYAMLInDeclaredOrder) {
  Example e = FromYAML(
      "child: {name: c}\nlabels: {item10: x, item2: yy, Item1: z}\nname: api # c\npaths: [a]\n");
  EXPECT_EQ(ToYAML(e),
            "name: api # c\n"
            "paths:\n"
            "  - a\n"
            "labels:\n"
            "  Item1: z\n"
            "  item2: yy\n"
            "  item10: x\n"
            "child:\n"
            "  name: c\n"
            "  paths: []\n");
  EXPECT_EQ(ToJSON(e),
            R"({"name":"api","paths":["a"],"labels":{"Item1":"z","item10":"x","item2":"yy"},)"
            R"("child":{"name":"c","paths":null}})");
}

// Opt has three states. Absent writes no key, set to null writes null, and set to a value writes
// the value. 1e6 is written as 1e+06 in YAML but as 1000000 in JSON.
TEST(Record, OptionalThreeStates) {
  Example e;
  e.Description = SrcInfoNull<std::string>();
  e.Ratio = SrcInfoPtr(1e6);
  EXPECT_EQ(ToYAML(e), "name: \"\"\ndescription: null\npaths: []\nratio: 1e+06\n");
  EXPECT_EQ(ToJSON(e), R"({"name":"","description":null,"paths":null,"ratio":1000000})");
  e.Description.reset();
  EXPECT_EQ(ToJSON(e), R"({"name":"","paths":null,"ratio":1000000})");
}

// JSON keys match without regard to case, and unknown keys are ignored. When two keys differ only
// in case, the later one wins ("b"). Errors are checked by prefix only, so the truncated input
// needs just "json: ".
TEST(Record, JSONReading) {
  struct Case {
    const char* json;
    const char* wantName;
    const char* wantErr;
  };
  const Case cases[] = {
      {R"({"NAME":"x","extra":1})", "x", nullptr},
      {R"({"name":"a","Name":"b"})", "b", nullptr},
      {R"({"name":12})", "", "json: cannot unmarshal number into field \"name\" of type string"},
      {R"({"name":null})", "", nullptr},
      {R"({"paths":{}})", "", "json: cannot unmarshal object into field \"paths\" of type []string"},
      {R"([1])", "", "json: cannot unmarshal array into value of type Example"},
      {R"({"name":)", "", "json: "},
  };
  // ASSERTs inside the loop end the whole test at the first failing case.
  for (const auto& c : cases) {
    Example e;
    Err err = ReadJSON(c.json, e);
    if (c.wantErr) {
      ASSERT_TRUE(err) << c.json;
      EXPECT_TRUE(err.Message().starts_with(c.wantErr)) << err.Message();
    } else {
      ASSERT_FALSE(err) << c.json << ": " << err.Message();
      EXPECT_EQ(e.Name.Val, c.wantName) << c.json;
    }
  }
}

TEST(Record, JSONEscapesAndNulls) {
  Example e;
  e.Name = SrcInfoVal(std::string("<a&b>"));
  e.Paths.Val = List<std::string>::Of({});
  e.Literal = SrcInfoPtr(Value(Value::Map{{"b", 1}, {"a", 2.5}}));
  EXPECT_EQ(ToJSON(e), R"({"name":"\u003ca\u0026b\u003e","paths":[],"literal":{"a":2.5,"b":1}})");
  Example back;
  ASSERT_FALSE(ReadJSON(ToJSON(e), back));
  EXPECT_EQ(back.Name.Val, "<a&b>");
  EXPECT_TRUE(back.Paths.Val.IsSet());
  ASSERT_TRUE(back.Literal);
  // Reading the text back in the default mode turns the integer 1 into 1.0.
  EXPECT_EQ(*back.Literal->Val, Value(Value::Map{{"a", 2.5}, {"b", 1.0}}));  // JSON numbers are doubles

  // JSON null leaves an optional member absent and a list unset, which is not the same as the
  // empty list above.
  Example nullLiteral;
  ASSERT_FALSE(ReadJSON(R"({"literal":null,"paths":null})", nullLiteral));
  EXPECT_FALSE(nullLiteral.Literal);
  EXPECT_FALSE(nullLiteral.Paths.Val.IsSet());
}

// YAML integers keep their value: UINT64_MAX is read as unsigned, INT64_MAX as signed, and 2^64
// falls back to a double. The double is written as 1.8446744073709552e+19.
TEST(Record, IntegersBeyondInt64KeepTheirValue) {
  Example e = FromYAML("literal: [18446744073709551615, 9223372036854775807, 18446744073709551616]\n");
  ASSERT_TRUE(e.Literal);
  const Value::List* l = e.Literal->Val->AsList();
  ASSERT_TRUE(l && l->size() == 3);
  ASSERT_TRUE((*l)[0].AsUint());
  EXPECT_EQ(*(*l)[0].AsUint(), UINT64_MAX);
  EXPECT_TRUE((*l)[1].AsInt());
  EXPECT_TRUE((*l)[2].AsFloat());  // beyond 64 bits
  EXPECT_EQ(ToYAML(e), "name: \"\"\npaths: []\nliteral:\n  - 18446744073709551615\n  - 9223372036854775807\n  - 1.8446744073709552e+19\n");
  EXPECT_TRUE(ToJSON(e).starts_with(R"({"name":"","paths":null,"literal":[18446744073709551615,9223372036854775807,)"));
}

// Exact mode keeps integers as int64 or uint64, while Double mode turns every number into a
// double. Numbers with a fraction or exponent are doubles in both modes.
TEST(ValueOfJSON, ExactOrDoubleNumbers) {
  struct Case {
    const char* text;
    Value exact;
    Value asDouble;
  };
  for (const Case& c : {
           Case{"-5", Value(int64_t{-5}), Value(-5.0)},
           Case{"9223372036854775807", Value(INT64_MAX), Value(9223372036854775807.0)},
           Case{"18446744073709551615", Value(UINT64_MAX), Value(18446744073709551615.0)},
           Case{"1.5e2", Value(150.0), Value(150.0)},
           Case{R"({"b":[1,true,null],"a":"x"})",
                Value(Value::Map{{"b", Value::List{int64_t{1}, true, Value()}}, {"a", "x"}}),
                Value(Value::Map{{"b", Value::List{1.0, true, Value()}}, {"a", "x"}})},
       }) {
    // Each case is parsed once, then converted in both modes.
    auto d = json::Parse(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(ValueOfJSON(*d, JSONNumbers::Exact), c.exact) << c.text;
    EXPECT_EQ(ValueOfJSON(*d, JSONNumbers::Double), c.asDouble) << c.text;
  }
}

// JSON writing fails on a free-form map key that is not text, and on a NaN number.
TEST(Record, NonTextKeysAndNaNFailInJSON) {
  Example e;
  e.Literal = SrcInfoPtr(Value(Value::Map{{1, "x"}}));
  EXPECT_FALSE(WriteJSON(e).has_value());
  Example f;
  f.Ratio = SrcInfoPtr(std::nan(""));
  EXPECT_FALSE(WriteJSON(f).has_value());
}

// The compact writer streams text; the DOM writer is what indented output and
// the hand-written codecs use. Both must give the same text.
TEST(Record, CompactTextIsTheDOMText) {
  // The input covers escapes (U+2028 and a control character), an explicit null, an empty string
  // item, empty maps and lists, a large unsigned integer and a small fraction.
  Example e = FromYAML(
      "name: \"<x> & \\u2028\"\n"
      "description: null\n"
      "paths: [b, a, \"\"]\n"
      "labels: {z: 1, a: \"2\", m: \"\\x01\"}\n"
      "settings: {mode: m}\n"
      "child: {name: c, paths: [], child: {name: d}}\n"
      "literal: {k: [1, -2.5, 1e300, true, null, {b: 18446744073709551615, a: {}}], j: []}\n"
      "ratio: 0.000001\n");
  // Sets the child's settings to explicit null, so the null branch for a nested record is also
  // compared.
  e.Child->Val->Settings = SrcInfoNull<Nested>();
  Example empty;
  // The default-constructed record is compared too, with its unset list and empty name.
  for (const Example* v : {&e, &empty}) {
    auto dom = WriteJSONDom(*v);
    ASSERT_TRUE(dom);
    EXPECT_EQ(*WriteJSON(*v), *json::Write(*dom));
  }
  // Repeated keys in a labels map and in a free-form map. Both writers keep only the last value
  // for a key and then sort the keys.
  Example dup;
  dup.Labels = SrcInfoPtr(Map<std::string>{});
  dup.Labels->Val->Entries = {{{"b", "1"}, {"a", "2"}, {"b", "3"}}};
  dup.Literal = SrcInfoPtr(Value(Value::Map{{"y", 1}, {"x", 2}, {"y", 3}}));
  EXPECT_EQ(*WriteJSON(dup), *json::Write(*WriteJSONDom(dup)));
  EXPECT_EQ(*WriteJSON(dup), R"({"name":"","paths":null,"labels":{"a":"2","b":"3"},"literal":{"x":2,"y":3}})");

  // Enough entries that sorting is no longer by insertion: the last of equal
  // keys still stands in both writers.
  Value::Map many;
  for (int round = 0; round < 2; ++round) {
    // 'a'+i for i from 19 down to 0 gives 't' down to 'a'. So 40 entries go in reverse order, and
    // every value-0 entry comes before the value-1 entry for the same key. Only the 1s may
    // survive.
    for (int i = 19; i >= 0; --i) many.emplace_back(Value(std::string(1, static_cast<char>('a' + i))), round);
  }
  Example big;
  big.Literal = SrcInfoPtr(Value(many));
  const std::string text = *WriteJSON(big);
  EXPECT_EQ(text, *json::Write(*WriteJSONDom(big)));
  EXPECT_NE(text.find(R"("literal":{"a":1,"b":1,)"), std::string::npos) << text;
  EXPECT_EQ(text.find(":0"), std::string::npos) << text;
}

// Reading does not stop at the first problem. The duplicate-key report comes first, then each type
// mismatch in document order, each prefixed with the line of the offending node.
TEST(Record, MismatchesAreCollected) {
  auto root = yaml::ParseDocument(
      "name: [x]\n"
      "paths: scalar\n"
      "settings:\n"
      "  enabled: maybe\n"
      "name: again\n");
  ASSERT_TRUE(root);
  Example e;
  Err err = ReadYAML(*root, e);
  ASSERT_TRUE(err);
  // As gives a TypeError pointer, or nullptr if the error is of another kind.
  auto* te = As<yaml::TypeError>(err);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->Errors, (std::vector<std::string>{
                            "line 5: mapping key \"name\" already defined at line 1",
                            "line 1: cannot unmarshal !!seq into string",
                            "line 2: cannot unmarshal !!str `scalar` into []string",
                            "line 4: cannot unmarshal !!str `maybe` into bool",
                        }));
}

// A text member takes any scalar as written: 1.50 is not reduced and the date is not parsed. ~
// gives "" with no position, like an empty value.
TEST(Record, TextTakesAnyScalarAsWritten) {
  Example e = FromYAML("name: 2\npaths: [true, 1.50, 2024-01-01, ~]\n");
  EXPECT_EQ(e.Name.Val, "2");
  ASSERT_EQ(e.Paths.Val.size(), 4u);
  EXPECT_EQ(e.Paths.Val[1].Val, "1.50");
  EXPECT_EQ(e.Paths.Val[2].Val, "2024-01-01");
  EXPECT_EQ(e.Paths.Val[3].Val, "");
  EXPECT_FALSE(e.Paths.Val[3].Line);
}

// All four spellings of a null key give the empty text. Re-emitting the raw tree and reading it
// again must give an equal record.
TEST(Record, NullMapKeyReadsAsEmptyTextAndKeepsItsMeaning) {
  // Like a null list item, a null key is the empty text, whatever its form;
  // a tree written with one (as a rewrite keeps it) reads back alike.
  for (const char* doc : {"labels:\n  ~: a\n", "labels:\n  null: a\n", "labels:\n  : a\n", "labels: {\"\": a}\n"}) {
    Example e = FromYAML(doc);
    ASSERT_TRUE(e.Labels) << doc;
    const Map<std::string>& m = *e.Labels->Val;
    ASSERT_EQ(m.size(), 1u) << doc;
    EXPECT_EQ(m.begin()->first, "") << doc;
    auto tree = yaml::ParseDocument(doc).value();
    Example back = FromYAML(yaml::Emit({tree}).value());
    EXPECT_TRUE(Equal(back, e)) << doc;
  }
}

TEST(Record, AliasReportsAnchorPosition) {
  Example e = FromYAML("description: &d shared\nname: *d\n");
  EXPECT_EQ(e.Name.Val, "shared");
  EXPECT_EQ(e.Name.Line, 1);
  EXPECT_EQ(e.Name.Column, 17);
}

// Equal compares values only, down through nested records. A and b differ in comment and positions
// but are equal, until the child's name changes.
TEST(Record, EqualityIgnoresPositionsAndComments) {
  Example a = FromYAML("name: x # c\npaths: [a]\nchild: {name: y}\n");
  Example b;
  b.Name = SrcInfoVal(std::string("x"));
  b.Paths.Val = List<std::string>::Of({"a"});
  Example c;
  c.Name = SrcInfoVal(std::string("y"));
  b.Child = SrcInfoPtr(c);
  EXPECT_TRUE(Equal(a, b));
  b.Child->Val->Name.Val = "z";
  EXPECT_FALSE(Equal(a, b));
}

// Free-form maps compare regardless of key order, but list order counts. The integer 1 and the
// float 1.0 are not equal.
TEST(Record, FreeFormMappingsEqualInAnyOrder) {
  Example a = FromYAML("literal: {b: 1, a: [x, {d: 2, c: 3}]}\n");
  Example b = FromYAML("literal: {a: [x, {c: 3, d: 2}], b: 1}\n");
  EXPECT_TRUE(Equal(a, b));
  Example c = FromYAML("literal: {a: [{c: 3, d: 2}, x], b: 1}\n");  // list order counts
  EXPECT_FALSE(Equal(a, c));
  Example d = FromYAML("literal: {a: [x, {c: 3, d: 2}], b: 1.0}\n");
  EXPECT_FALSE(Equal(a, d));
}

// Keeps two of Example's keys, to serve as the target of Cast.
struct Slim {
  SrcInfo<std::string> Name;
  SrcInfo<List<std::string>> Paths;
  static constexpr auto Fields() {
    using R = Slim;
    return std::tuple{Field{"name", &R::Name}, Field{"paths", &R::Paths}};
  }
};

// Cast moves values between record types by key and drops keys the target lacks. Positions and
// comments are not carried over. DeepCopy returns an Err that is empty on success, and it also
// drops positions.
TEST(Record, CastDropsKeysAndPositions) {
  Example e = FromYAML("name: x # c\ndescription: d\npaths: [a]\n");
  auto s = Cast<Slim>(e);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name.Val, "x");
  EXPECT_FALSE(s->Name.Line);
  EXPECT_FALSE(s->Name.LineComment);
  EXPECT_EQ(s->Paths.Val[0].Val, "a");
  EXPECT_FALSE(s->Paths.Val[0].Line);
  Example copy;
  ASSERT_FALSE(DeepCopy(e, copy));
  EXPECT_TRUE(Equal(e, copy));
  EXPECT_FALSE(copy.Name.Line);
}

// Walk follows path steps through the record. It returns the deepest position it found and how
// many steps resolved.
TEST(Record, WalkFindsNestedPositions) {
  Example e = FromYAML(
      "name: top\n"
      "paths:\n"
      "  - a\n"
      "  - b\n"
      "child:\n"
      "  settings:\n"
      "    mode: m\n");
  // Assigned by code, so this member has no position.
  e.Child->Val->Description = SrcInfoPtr(std::string("made by the program"));
  auto walk = [&](std::vector<PathStep> p) { return Walk(e, p); };
  using P = PathStep;

  auto r = walk({P::K("paths"), P::I(1)});
  EXPECT_EQ(r.Line, 4);
  EXPECT_EQ(r.Column, 5);
  EXPECT_EQ(r.Resolved, 2u);

  // The value m in "    mode: m" is at column 11.
  r = walk({P::K("child"), P::K("sett"), P::K("mode")});  // a fragment matches a key prefix
  EXPECT_EQ(r.Line, 7);
  EXPECT_EQ(r.Column, 11);
  EXPECT_EQ(r.Resolved, 3u);

  r = walk({P::K("child"), P::K("settings"), P::K("nope")});
  EXPECT_EQ(r.Line, 7);  // the settings mapping
  EXPECT_EQ(r.Resolved, 2u);

  // Both steps resolve, but the member was set by code, so there is no line to report.
  r = walk({P::K("child"), P::K("description")});
  EXPECT_FALSE(r.Line);  // no line: the caller reports what is missing
  EXPECT_EQ(r.Resolved, 2u);

  r = walk({P::K("paths"), P::I(9)});
  EXPECT_EQ(r.Line, 3);
  EXPECT_EQ(r.Resolved, 1u);
}

// A hand-written codec: text or record under one key.
struct TextOrNested {
  std::optional<Nested> Record;
  std::optional<std::string> Text;

  // A scalar must resolve to a string, or the mismatch is recorded on the shared reader and
  // reading stops here. Any other node is read as Nested through the same reader, so its errors
  // join the collected list.
  void ReadYAML(const yaml::Node& n, YAMLReader& r) {
    if (n.Kind == yaml::NodeKind::Scalar) {
      if (n.Resolve() != yaml::ScalarType::String) return r.Mismatch(n, n.Value + " is not text");
      Text = n.Value;
      return;
    }
    Nested fresh;
    ReadYAMLValue(n, fresh, r);
    Record = std::move(fresh);
  }
  // Text is written first when present, then Record. Otherwise the node is null.
  Err WriteYAML(yaml::Node& out) const {
    if (Text) return WriteYAMLValue(*Text, out);
    if (Record) return WriteYAMLValue(*Record, out);
    // Comma operator: sets the node to null, then returns an empty Err.
    return out = yaml::Node::Null(), nullptr;
  }
  // A JSON string fills Text. Anything else is read as Nested, and on error Record stays unset.
  Err ReadJSON(const json::Dom& d, JSONReader& r) {
    if (d.is_string()) return Text = d.get<std::string>(), nullptr;
    Nested fresh;
    if (Err e = ReadJSONValue(d, fresh, r)) return e;
    Record = std::move(fresh);
    return nullptr;
  }
  Err WriteJSON(json::Dom& out) const {
    if (Text) return out = *Text, nullptr;
    if (Record) return WriteJSONValue(*Record, out);
    return out = nullptr, nullptr;
  }
  // Nested has no operator== of its own here, so Equal is used when both records are present.
  bool operator==(const TextOrNested& o) const {
    return Text == o.Text && Record.has_value() == o.Record.has_value() && (!Record || Equal(*Record, *o.Record));
  }
};

// Wraps the hand-written codec under one optional key.
struct Holder {
  Opt<TextOrNested> Source;
  static constexpr auto Fields() {
    using R = Holder;
    return std::tuple{Field{"source", &R::Source}};
  }
};

// "source: ~" leaves Source absent, so both writers output an empty object. Each case must also
// survive Cast, which goes through the hooks.
TEST(Record, HandWrittenCodec) {
  struct Case {
    const char* yaml;
    const char* wantYAML;
    const char* wantJSON;
  };
  const Case cases[] = {
      {"source: Name\n", "source: Name\n", R"({"source":"Name"})"},
      {"source: {mode: m}\n", "source:\n  mode: m\n", R"({"source":{"mode":"m"}})"},
      {"source: ~\n", "{}\n", "{}"},
  };
  for (const auto& c : cases) {
    auto root = yaml::ParseDocument(c.yaml);
    ASSERT_TRUE(root);
    Holder h;
    ASSERT_FALSE(ReadYAML(*root, h)) << c.yaml;
    EXPECT_EQ(yaml::Emit({WriteYAML(h).value()}).value(), c.wantYAML);
    EXPECT_EQ(WriteJSON(h).value(), c.wantJSON);
    auto back = Cast<Holder>(h);
    ASSERT_TRUE(back);
    EXPECT_TRUE(Equal(*back, h)) << c.yaml;
  }
  // 42 resolves to an integer, not a string, so the hook's Mismatch text appears under the
  // collected-errors header.
  auto root = yaml::ParseDocument("source: 42\n");
  Holder h;
  Err err = ReadYAML(*root, h);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "yaml: unmarshal errors:\n  line 1: 42 is not text");
}

// Hooks that read their node twice: as a record, then as a map of texts.
struct TwoReads {
  Nested Record;
  Map<std::string> Texts;

  // Reads the same node twice. This is the case where a releasing decoder must not let go of the
  // node after the first read.
  void ReadYAML(const yaml::Node& n, YAMLReader& r) {
    ReadYAMLValue(n, Record, r);
    ReadYAMLValue(n, Texts, r);
  }
  // Only Texts is written, so Record is not kept in output.
  Err WriteYAML(yaml::Node& out) const { return WriteYAMLValue(Texts, out); }
  Err ReadJSON(const json::Dom& d, JSONReader& r) {
    if (Err e = ReadJSONValue(d, Record, r)) return e;
    return ReadJSONValue(d, Texts, r);
  }
  Err WriteJSON(json::Dom& out) const { return WriteJSONValue(Texts, out); }
  bool operator==(const TwoReads& o) const { return Equal(Record, o.Record) && Equal(Texts, o.Texts); }
};

// Combines a whole Example, null items in a list and a map, and a hook that reads twice. Together
// these exercise the releasing decoders below.
struct Doc {
  Opt<Example> Main;
  Opt<List<Nested>> Items;
  Opt<Map<Nested>> ByName;
  Opt<TwoReads> Twice;

  static constexpr auto Fields() {
    using R = Doc;
    return std::tuple{
        Field{"main", &R::Main},
        Field{"items", &R::Items},
        Field{"byName", &R::ByName},
        Field{"twice", &R::Twice},
    };
  }
};

// Taking the tree or DOM apart while decoding gives what reading it whole
// gives: the same value, comments and positions, the same errors.
TEST(Record, ReleasingDecodeReadsAlike) {
  // 700 nested "{child: " levels closed by 700 braces, so main holds 701 Example levels in a
  // single flow mapping.
  std::string deep = "main: ";
  for (int i = 0; i < 700; ++i) deep += "{child: ";
  deep += "{name: x}" + std::string(700, '}') + "\n";
  // Holds a head comment, an undeclared key, a null list item and a null map value.
  const std::string plain =
      "main:\n"
      "  # head\n"
      "  name: api # keep\n"
      "  paths: [a, b]\n"
      "  labels: {z: 1, a: two}\n"
      "  child: {name: inner, settings: {mode: m}}\n"
      "  literal: {k: [1, x]}\n"
      "  undeclared: {deep: 1}\n"
      "items:\n"
      "  - {mode: a, enabled: true}\n"
      "  - ~\n"
      "byName: {x: {mode: b}, y: ~}\n"
      "twice: {mode: t, enabled: false}\n";
  // The third case carries duplicate keys and mismatches in both plain and nested members, so the
  // error texts are compared too.
  const std::string yamlCases[] = {
      plain,
      // An anchored node, then two aliases of it: each reads it whole.
      "items:\n  - &n {mode: a, enabled: true}\n  - *n\nbyName: {x: *n, y: *n}\n"
      "main: &m {name: &s text, paths: [*s, *s]}\n",
      "main: {name: [x], paths: scalar, settings: {enabled: maybe}, name: again}\n"
      "items: [{mode: {}}, x]\nbyName: [1]\ntwice: {enabled: 2}\n",
      deep,
  };
  for (const std::string& text : yamlCases) {
    // The document is parsed twice, because the releasing read takes its tree apart and cannot
    // share it.
    auto whole = yaml::ParseDocument(text), apart = yaml::ParseDocument(text);
    ASSERT_TRUE(whole && apart) << text;
    Doc want, got;
    Err wantErr = ReadYAML(*whole, want);
    Err gotErr = ReadYAMLReleasing(*apart, got);
    // Both reads must agree on failing. If they fail, the messages must match and the other checks
    // are skipped.
    ASSERT_EQ(static_cast<bool>(gotErr), static_cast<bool>(wantErr)) << text;
    if (wantErr) {
      EXPECT_EQ(gotErr.Message(), wantErr.Message()) << text.substr(0, 80);
      continue;
    }
    EXPECT_TRUE(Equal(got, want)) << text;
    // Same emitted YAML means comments and written forms came through the releasing read
    // unchanged.
    EXPECT_EQ(yaml::Emit({WriteYAML(got).value()}).value(), yaml::Emit({WriteYAML(want).value()}).value());
    for (auto path : {std::vector<PathStep>{PathStep::K("main"), PathStep::K("name")},
                      std::vector<PathStep>{PathStep::K("main"), PathStep::K("paths"), PathStep::I(1)}}) {
      // Positions found by Walk must match too, so the releasing read keeps line and column.
      WalkResult w = Walk(got, path), v = Walk(want, path);
      EXPECT_EQ(std::tie(w.Line, w.Column, w.Resolved), std::tie(v.Line, v.Column, v.Resolved)) << text;
    }
  }

  // The plain document's tree is left with its keys and empty values.
  auto root = yaml::ParseDocument(plain).value();
  Doc got;
  ASSERT_FALSE(ReadYAMLReleasing(root, got));
  // Four top-level key/value pairs (main, items, byName, twice), stored as keys and values
  // alternating, give 8 entries.
  ASSERT_EQ(root.Content.size(), 8u);
  for (size_t i = 0; i < root.Content.size(); i += 2) {
    EXPECT_FALSE(root.Content[i].Value.empty()) << i;
    const yaml::Node& v = root.Content[i + 1];
    EXPECT_TRUE(v.Value.empty() && v.Content.empty() && v.Line == 0) << root.Content[i].Value;
  }
  ASSERT_TRUE(got.Items && got.Items->Val->size() == 2);
  EXPECT_EQ((*got.Items->Val)[0].Val.Mode.Val, "a");

  // Cases cover a key in another case, an unknown key, null members, a mistyped list item and an
  // array where a map is declared.
  const char* jsonCases[] = {
      R"({"main":{"NAME":"api","paths":["a","b"],"labels":{"z":"1"},"child":{"name":"c","paths":null},)"
      R"("literal":{"k":[1,"x"]},"extra":[1]},"items":[{"mode":"a"},null],"byName":{"x":{"mode":"b"}},)"
      R"("twice":{"mode":"t"}})",
      R"({"main":{"name":"x","paths":null,"labels":null,"child":null},"items":null})",
      R"({"items":[{"mode":"a"},{"mode":1}]})",
      R"({"main":{"child":{"labels":[]}}})",
  };
  for (const char* text : jsonCases) {
    // Parsed twice for the same reason as the YAML cases: the releasing read consumes its DOM.
    auto whole = json::Parse(text), apart = json::Parse(text);
    ASSERT_TRUE(whole && apart) << text;
    Doc want, got;
    Err wantErr = ReadJSONDom(*whole, want);
    Err gotErr = ReadJSONDomReleasing(*apart, got);
    ASSERT_EQ(static_cast<bool>(gotErr), static_cast<bool>(wantErr)) << text;
    if (wantErr) {
      EXPECT_EQ(gotErr.Message(), wantErr.Message()) << text;
      continue;
    }
    EXPECT_TRUE(Equal(got, want)) << text;
    // Every member of the root was let go of once decoded.
    for (const auto& [k, v] : apart->items()) EXPECT_TRUE(v.is_null()) << k;
  }
}

}  // namespace
}  // namespace qox::types::record_test
