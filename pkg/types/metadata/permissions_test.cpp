/*
 * Tests the YAML and JSON codecs of the permission records. It covers a table of round trips
 * through the shared checks of roundtrip_test.h and the rule that a select permission always
 * writes its filter key. It also checks the source positions kept at every level of a deep
 * predicate, found again by a walk of JSON keys and indexes, the collected messages for values of
 * the wrong kind, and the nesting limits of the readers. Each test reads its fixtures with
 * FromYAML or types::ReadJSON and compares the text that ToYAML, ToJSON or types::WriteJSON give
 * back.
 */
#include "pkg/types/metadata/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/types/metadata/roundtrip_test.h"

namespace qox::metadata::permissions_test {
namespace {

using namespace testing;  // the checks of roundtrip_test.h

// The "permissions" key of a definition.
struct Permissions {
  // Optional, so a document without the key reads as unset; each list element is reached below as
  // List->Val->operator[](i).Val and keeps its own line and column.
  types::Opt<types::List<Permission>> List;
  // The generic readers and writers walk this tuple: its one entry maps the key "permissions" to
  // List, and any other top-level key is dropped.
  static constexpr auto Fields() { return std::tuple{types::Field{"permissions", &Permissions::List}}; }
};

// Each row gives the YAML fixture, the JSON it must write and, when reading changes the text, the
// YAML it must write instead. The rows pin the written forms: a missing role is written as the
// empty text, and an empty mapping for output gives allowedFields [] in YAML but null in JSON. A
// null or an empty value counts as absent, and literal maps are written with sorted keys, so b, a
// becomes a, b.
TEST(Permissions, RoundTripEveryRecord) {
  // RunRoundTrips hands each row to RoundTrip<T> as (YAML, WantYAML, JSON), so a row with no
  // fourth text must write its fixture back unchanged.
  testing::RunRoundTrips({
      {RoundTrip<Permission>,
       "role: admin\n"
       "output:\n"
       "  allowedFields:\n"
       "    - id\n"
       "    - name\n"
       "input:\n"
       "  fieldPresets:\n"
       "    - field: owner\n"
       "      value:\n"
       "        sessionVariable: x-user-id\n"
       "select:\n"
       "  filter:\n"
       "    fieldIsNull:\n"
       "      field: deletedAt\n"
       "  argumentPresets:\n"
       "    - argument: limit\n"
       "      value:\n"
       "        literal: 10\n"
       "  allowSubscriptions: false\n"
       "allowExecution: false\n"
       "argumentPresets:\n"
       "  - argument: where\n"
       "    value:\n"
       "      booleanExpression:\n"
       "        fieldComparison:\n"
       "          field: id\n"
       "          operator: _eq\n"
       "          value:\n"
       "            literal: \"7\"\n",
       R"({"role":"admin","output":{"allowedFields":["id","name"]},)"
       R"("input":{"fieldPresets":[{"field":"owner","value":{"sessionVariable":"x-user-id"}}]},)"
       R"("select":{"filter":{"fieldIsNull":{"field":"deletedAt"}},)"
       R"("argumentPresets":[{"argument":"limit","value":{"literal":10}}],"allowSubscriptions":false},)"
       R"("allowExecution":false,)"
       R"("argumentPresets":[{"argument":"where","value":{"booleanExpression":)"
       R"({"fieldComparison":{"field":"id","operator":"_eq","value":{"literal":"7"}}}}}]})"},
      // empty and missing required members
      {RoundTrip<Permission>, "output:\n  allowedFields: []\n", R"({"role":"","output":{"allowedFields":[]}})",
       "role: \"\"\noutput:\n  allowedFields: []\n"},
      {RoundTrip<Permission>, "output: {}\ninput: {}\n", R"({"role":"","output":{"allowedFields":null},"input":{}})",
       "role: \"\"\noutput:\n  allowedFields: []\ninput: {}\n"},
      {RoundTrip<Permission>, "role: r\noutput:\ninput: null\n", R"({"role":"r"})", "role: r\n"},
      {RoundTrip<ValueExpression>, "literal:\n  - 1\n  - -3\n  - true\n  - {b: x, a: [-2.5]}\nsessionVariable: v\n",
       R"({"literal":[1,-3,true,{"a":[-2.5],"b":"x"}],"sessionVariable":"v"})",
       "literal:\n  - 1\n  - -3\n  - true\n  - a:\n      - -2.5\n    b: x\nsessionVariable: v\n"},
      {RoundTrip<ValueExpression>, "literal: null\nsessionVariable:\n", "{}", "{}\n"},
      {RoundTrip<ValueExpressionOrPredicate>, "literal: {}\nsessionVariable: \"\"\nbooleanExpression: {}\n",
       R"({"literal":{},"sessionVariable":"","booleanExpression":{}})"},
      {RoundTrip<TypeOutputPermission>, "allowedFields:\n  - \"1\"\n", R"({"allowedFields":["1"]})"},
      {RoundTrip<TypeInputPermission>, "fieldPresets: []\n", R"({"fieldPresets":[]})"},
      {RoundTrip<FieldPreset>, "field: f\nvalue:\n  literal: null\n", R"({"field":"f","value":{}})",
       "field: f\nvalue: {}\n"},
      {RoundTrip<SelectPermission>, "filter: {}\nargumentPresets: []\nallowSubscriptions: true\n",
       R"({"filter":{},"argumentPresets":[],"allowSubscriptions":true})"},
      {RoundTrip<ArgumentPreset>, "argument: a\nvalue:\n  literal: x\n", R"({"argument":"a","value":{"literal":"x"}})"},
      {RoundTrip<FieldComparisonPredicate>, "field: f\noperator: _gt\nvalue:\n  literal: 0\n",
       R"({"field":"f","operator":"_gt","value":{"literal":0}})"},
      {RoundTrip<FieldIsNullPredicate>, "field: f\n", R"({"field":"f"})"},
      {RoundTrip<NullableModelPredicateRelationshipRelationshipPredicate>, "or:\n  - fieldIsNull:\n      field: a\n",
       R"({"or":[{"fieldIsNull":{"field":"a"}}]})"},
      {RoundTrip<PredicateRelationshipRelationshipPredicate>, "not:\n  fieldIsNull:\n    field: a\n",
       R"({"not":{"fieldIsNull":{"field":"a"}}})"},
      {RoundTrip<RelationshipPredicate>, "name: author\npredicate:\n  fieldIsNull:\n    field: x\n",
       R"({"name":"author","predicate":{"fieldIsNull":{"field":"x"}}})"},
      {RoundTrip<ModelPredicate>,
       "and:\n  - fieldIsNull:\n      field: a\n  - {}\nor: []\nnot:\n  not: {}\n",
       R"({"and":[{"fieldIsNull":{"field":"a"}},{}],"or":[],"not":{"not":{}}})",
       "and:\n  - fieldIsNull:\n      field: a\n  - {}\nor: []\nnot:\n  not: {}\n"},
      // undeclared keys at depth are dropped
      {RoundTrip<Permission>,
       "role: r\nselect:\n  filter:\n    and:\n      - fieldComparison:\n          field: f\n          opertor: _eq\n"
       "          value:\n            sessionVariabel: x\n  allowSubscription: true\nextra: 1\n",
       R"({"role":"r","select":{"filter":{"and":[{"fieldComparison":{"field":"f","operator":"","value":{}}}]}}})",
       "role: r\nselect:\n  filter:\n    and:\n      - fieldComparison:\n          field: f\n          operator: \"\"\n"
       "          value: {}\n"},
  });
}

// Filter is required but nullable: missing, null, empty or ~, it reads as an unset value inside a
// set Select, and both writers put filter: null first in select.
TEST(Permissions, FilterIsAlwaysWritten) {
  for (const char* in : {"select:\n  filter: null\n", "select:\n  filter:\n", "select: {}\n",
                         "select:\n  filter: ~\n  allowSubscriptions: true\n"}) {
    Permission p = FromYAML<Permission>(in);
    ASSERT_TRUE(p.Select && p.Select->Val) << in;
    // The null is kept as an unset value, not reported as an error, and allowSubscriptions in the
    // last input does not change that.
    EXPECT_FALSE(p.Select->Val->Filter.Val) << in;
    // Role is written as the empty text before select even though no input had it.
    EXPECT_TRUE(ToYAML(p).starts_with("role: \"\"\nselect:\n  filter: null\n")) << ToYAML(p);
    EXPECT_TRUE(ToJSON(p).starts_with(R"({"role":"","select":{"filter":null)")) << ToJSON(p);
  }
  // The JSON reader treats an explicit null and a missing filter alike; the output has no
  // allowSubscriptions key because neither input set one.
  for (const char* in : {R"({"select":{"filter":null}})", R"({"select":{}})"}) {
    Permission p;
    // ReadJSON returns an Err that tests false on success, so this asserts that the read works.
    ASSERT_FALSE(types::ReadJSON(in, p));
    EXPECT_EQ(ToJSON(p), R"({"role":"","select":{"filter":null}})");
  }
}

// Reads a predicate five records deep under a list element, checks the line and column kept at
// each step, then walks the same path by JSON keys, then round-trips the whole document.
TEST(Permissions, DeepPredicateKeepsEveryLine) {
  const char* doc =
      "permissions:\n"
      "  - role: user\n"
      "    select:\n"
      "      filter:\n"
      "        relationship:\n"
      "          name: author\n"
      "          predicate:\n"
      "            and:\n"
      "              - not:\n"
      "                  fieldComparison:\n"
      "                    field: id\n"
      "                    operator: _eq\n"
      "                    value:\n"
      "                      sessionVariable: x-user-id\n";
  Permissions ps = FromYAML<Permissions>(doc);
  ASSERT_TRUE(ps.List);
  const auto& select = *ps.List->Val->operator[](0).Val.Select;
  const auto& filter = select.Val->Filter;
  EXPECT_EQ(filter.Line, 5);
  const auto& rel = *filter.Val->Relationship;
  EXPECT_EQ(rel.Line, 6);
  EXPECT_EQ(rel.Val->Name.Line, 6);
  const auto& pred = *rel.Val->Predicate;
  EXPECT_EQ(pred.Line, 8);
  const auto& andList = *pred.Val->And;
  EXPECT_EQ(andList.Line, 9);
  EXPECT_EQ(andList.Val->operator[](0).Line, 9);
  // Columns count from 1: the element's mapping starts at not, column 17, after fourteen spaces
  // and the dash with its space.
  EXPECT_EQ(andList.Val->operator[](0).Column, 17);
  const auto& notPred = *andList.Val->operator[](0).Val.Not;
  EXPECT_EQ(notPred.Line, 10);
  const auto& cmp = *notPred.Val->FieldComparison;
  EXPECT_EQ(cmp.Line, 11);
  EXPECT_EQ(cmp.Val->Value.Val.SessionVariable->Line, 14);
  // A scalar's column is that of its text: 22 spaces, sessionVariable and ": " fill columns 1 to
  // 39, so x-user-id starts at 40.
  EXPECT_EQ(cmp.Val->Value.Val.SessionVariable->Column, 40);

  // The error mapping walks the same path by JSON keys and indexes.
  using P = types::PathStep;
  std::vector<P> path{P::K("permissions"), P::I(0), P::K("select"), P::K("filter"), P::K("relationship"),
                      P::K("predicate"), P::K("and"), P::I(0), P::K("not"), P::K("fieldComparison"),
                      P::K("value"), P::K("sessionVariable")};
  auto w = types::Walk(ps, path);
  EXPECT_EQ(w.Line, 14);
  // Resolved counts the steps the walk could follow; equal to path.size(), every step matched and
  // Line is that of the last value.
  EXPECT_EQ(w.Resolved, path.size());

  // An empty wantYAML makes RoundTrip expect the fixture back byte for byte, so this document is
  // already in written form.
  testing::RoundTrip<Permissions>(
      doc, "",
      R"({"permissions":[{"role":"user","select":{"filter":{"relationship":{"name":"author","predicate":)"
      R"({"and":[{"not":{"fieldComparison":{"field":"id","operator":"_eq","value":{"sessionVariable":"x-user-id"}}}}]}}}}}]})");
}

TEST(Permissions, MismatchesAndUnwritableLiterals) {
  EXPECT_EQ(YAMLError<Permission>("role: r\nselect:\n  filter: [x]\n  allowSubscriptions: {}\n"
                                  "allowExecution: {a: 1}\nargumentPresets:\n  - value:\n      and: x\n"),
            "yaml: unmarshal errors:\n"
            "  line 3: cannot unmarshal !!seq into NullableModelPredicateRelationshipRelationshipPredicate\n"
            "  line 4: cannot unmarshal !!map into bool\n"
            "  line 5: cannot unmarshal !!map into bool");
  // "and" is not a key of ValueExpressionOrPredicate: dropped, no mismatch.
  EXPECT_EQ(YAMLError<Permission>("argumentPresets:\n  - value:\n      booleanExpression:\n        and: x\n"),
            "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `x` into []ModelPredicate");

  // A literal mapping with a non-text key has a YAML form but no JSON form.
  ValueExpression v = FromYAML<ValueExpression>("literal: {1: one}\n");
  // The YAML writer keeps the integer key 1, but JSON object keys must be strings, so WriteJSON
  // returns no value.
  EXPECT_EQ(ToYAML(v), "literal:\n  1: one\n");
  EXPECT_FALSE(types::WriteJSON(v).has_value());
}

// Predicates nest as deeply as the readers allow; deeper documents fail
// with the readers' depth error, never by running out of stack.
TEST(Permissions, NestingDepth) {
  // Puts levels not mappings around an empty one: nested(2, true) is {"not":{"not":{}}}, and the
  // YAML form is the flow mapping {not: {not: {}}}.
  auto nested = [](int levels, bool json) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += json ? R"({"not":)" : "{not: ";
    s += "{}";
    for (int i = 0; i < levels; ++i) s += "}";
    return s;
  };
  // Deep but within the limits: read, written and read again.
  auto root = yaml::ParseDocument("filter: " + nested(600, false) + "\n");
  ASSERT_TRUE(root) << root.error().Message();
  SelectPermission fromYAML;
  Err err = types::ReadYAML(*root, fromYAML);
  ASSERT_FALSE(err) << err.Message();
  std::string deepJSON = R"({"filter":)" + nested(990, true) + "}";
  SelectPermission fromJSON;
  ASSERT_FALSE(types::ReadJSON(deepJSON, fromJSON));
  EXPECT_EQ(ToJSON(fromJSON), deepJSON);
  std::string y = ToYAML(fromJSON);
  // The YAML writer uses block style: the filter line plus one line per not level gives 991
  // newlines, with the innermost {} sharing the last not line.
  EXPECT_EQ(std::count(y.begin(), y.end(), '\n'), 991);

  // At 1200 levels the parser rejects the text with its depth error before any record is read.
  root = yaml::ParseDocument("filter: " + nested(1200, false) + "\n");
  ASSERT_FALSE(root);
  EXPECT_NE(root.error().Message().find("exceeded max depth"), std::string::npos) << root.error().Message();

  SelectPermission tooDeep;
  // The JSON reader reports the same depth error through the Err it returns.
  err = types::ReadJSON(R"({"filter":)" + nested(1200, true) + "}", tooDeep);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("exceeded max depth"), std::string::npos) << err.Message();

  // Aliases stack nesting beyond what the text shows: the decoder stops
  // at its own limit.
  auto wrap = [&](int levels, const std::string& inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "{not: ";
    return s + inner + std::string(levels, '}');
  };
  // *a stands for the 300-level anchor, so filter nests about 600 levels once the alias is
  // followed, which the reader accepts.
  std::string viaAliases = "a: &a " + nested(300, false) + "\nfilter: " + wrap(300, "*a") + "\n";
  root = yaml::ParseDocument(viaAliases);
  ASSERT_TRUE(root) << root.error().Message();
  SelectPermission fine;
  ASSERT_FALSE(types::ReadYAML(*root, fine));
  // b holds 900 levels around a, and filter 900 around b: about 2700 levels once aliases are
  // followed, though no text nests deeper than 900. The parse succeeds and ReadYAML stops at its
  // limit of 2000.
  std::string tooMany = "a: &a " + nested(900, false) + "\nb: &b " + wrap(900, "*a") + "\nfilter: " +
                        wrap(900, "*b") + "\n";
  root = yaml::ParseDocument(tooMany);
  ASSERT_TRUE(root) << root.error().Message();
  err = types::ReadYAML(*root, tooDeep);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("exceeded max depth of 2000"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace qox::metadata::permissions_test
