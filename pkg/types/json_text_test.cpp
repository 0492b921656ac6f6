// Decoding a large text part by part gives what decoding its whole DOM gives.
#include "pkg/types/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/json/json.h"

namespace qox::types::json_text_test {
namespace {

// Part covers each wrapper kind the decoder meets: a positioned text and list, an optional map, an
// optional Part inside itself, and an optional Value that PartText fills with an object of mixed
// scalars.
struct Part {
  SrcInfo<std::string> Name;
  Opt<Map<std::string>> Labels;
  SrcInfo<List<int64_t>> Numbers;
  Opt<Part> Child;
  Opt<Value> Literal;

  static constexpr auto Fields() {
    using R = Part;
    return std::tuple{
        Field{"name", &R::Name},         Field{"labels", &R::Labels},   Field{"numbers", &R::Numbers},
        Field{"child", &R::Child},       Field{"literal", &R::Literal},
    };
  }
};

// Whole is what each case decodes into: Parts and Items are the large containers, One and Groups
// put values behind optional wrappers, and Main is the record the repeated-key cases give twice.
struct Whole {
  SrcInfo<Map<Part>> Parts;
  SrcInfo<List<Part>> Items;
  Opt<Part> One;
  Opt<Map<List<std::string>>> Groups;
  SrcInfo<Part> Main;  // decoded in place: a second value would add to the first

  static constexpr auto Fields() {
    using R = Whole;
    return std::tuple{
        Field{"main", &R::Main},
        Field{"parts", &R::Parts},
        Field{"items", &R::Items},
        Field{"one", &R::One},
        Field{"groups", &R::Groups},
    };
  }
};

// A part's text; sep goes after each ',' and ':' (blanks in the text).
std::string PartText(int i, const std::string& sep) {
  // For PartText(5, "") the name is "part 5", label b is "y5" and numbers is [1,2,5]; these values
  // let a case find one part's text, as "[1,2,500]" and "y600" do below.
  std::string s = "{\"name\":\"part " + std::to_string(i) + "\",\"labels\":{\"a\":\"x\",\"b\":\"y" +
                  std::to_string(i) + "\"},\"numbers\":[1,2," + std::to_string(i) +
                  "],\"literal\":{\"k\":[1.5,true,null]},\"child\":{\"name\":\"c\",\"numbers\":[]}}";
  std::string out;
  // No string in s contains ',' or ':', so sep lands only between tokens and never changes a
  // value.
  for (char c : s) {
    out += c;
    if (c == ',' || c == ':') out += sep;
  }
  return out;
}

// Members "p0".."p<n-1>" (a map's text, without braces).
std::string Members(int n, const std::string& sep) {
  std::string s;
  // For n = 2 and sep "" this gives "p0":{...},"p1":{...}; the comma and sep come before every
  // member but the first.
  for (int i = 0; i < n; ++i) s += (i ? "," + sep : "") + "\"p" + std::to_string(i) + "\":" + sep + PartText(i, sep);
  return s;
}
std::string Items(int n, const std::string& sep) {
  std::string s;
  // Same layout as Members without keys, so the result goes between '[' and ']'.
  for (int i = 0; i < n; ++i) s += (i ? "," + sep : "") + PartText(i, sep);
  return s;
}

TEST(ReadJSONText, GivesWhatTheWholeDOMGives) {
  // n must also exceed 600, since the mismatch cases look for the texts of parts 500 and 600.
  const int n = 700;  // each large container above kJSONTextPart
  ASSERT_GT(Members(n, "").size(), kJSONTextPart);
  // A large list within a map within an optional member.
  std::string strings;
  // 8 * n = 5600 texts, "s0" to "s5599".
  for (int i = 0; i < 8 * n; ++i) strings += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  // "h" puts a null before the same list and "i" is null in place of one; whatever ReadJSON makes
  // of these, ReadJSONText must give the same.
  const std::string groups = "\"groups\":{\"g\":[" + strings + "],\"h\":[null," + strings + "],\"i\":null}";
  struct Case {
    const char* name;
    std::string text;
  };
  // These are key-value texts, not objects, so each case adds the braces and commas around them.
  const std::string parts = "\"parts\":{" + Members(n, "") + "}", items = "\"items\":[" + Items(n, "") + "]";
  std::string withMismatch = items;
  // "[1,2,500]" is nine characters and occurs only in part 500; the swap puts a string into its
  // int64 list.
  withMismatch.replace(withMismatch.find("[1,2,500]"), 9, "[1,2,\"x\"]");
  std::string deepMismatch = parts;
  // With its quotes "y600" is six characters; a list [600] takes the place of the text that labels
  // expects.
  deepMismatch.replace(deepMismatch.find("\"y600\""), 6, "[600]");
  const Case cases[] = {
      {"plain", "{" + parts + "," + items + ",\"one\":" + PartText(1, "") + "}"},
      {"blanks", " \n{ \"parts\" : {" + Members(n, "\n  ") + "} ,\n \"items\":\t[" + Items(n, " ") + "]}\r\n"},
      {"a key twice in a large map",
       "{\"parts\":{" + Members(n, "") + ",\"p3\":" + PartText(-3, "") + ",\"p3\":{\"name\":\"last\"}}}"},
      {"a member twice in a large record", "{" + items + "," + parts + ",\"items\":[" + PartText(7, "") + "]}"},
      {"an escaped key", "{\"parts\":{" + Members(n, "") + ",\"p\\u0031x\":" + PartText(1, "") + "}}"},
      {"a record member twice", "{\"main\":{\"name\":\"first\"}," + parts + ",\"main\":{\"numbers\":[5]}}"},
      {"a record member twice, once escaped",
       "{\"main\":{\"name\":\"first\"}," + parts + ",\"m\\u0061in\":{\"numbers\":[5]}}"},
      {"keys in another case and unknown keys",
       "{\"PARTS\":{" + Members(n, "") + "},\"Items\":[" + Items(n, "") + "],\"other\":[" + Items(n, "") + "]}"},
      {"nulls", "{" + parts + ",\"items\":null,\"one\":null,\"groups\":{\"g\":null,\"h\":[\"a\",null]}}"},
      {"large values within wrappers", "{" + groups + "," + items + "}"},
      {"an item of the wrong type", "{" + withMismatch + "}"},
      {"a deep value of the wrong type", "{" + deepMismatch + "}"},
      {"a large container of the wrong kind", "{\"parts\":[" + Items(n, "") + "]}"},
      {"not JSON", "{" + parts + "} x"},
      {"broken inside", "{" + parts.substr(0, parts.size() - 5) + "}"},
  };
  // Each case is read both ways into fresh records, and a failed read compares only messages,
  // never partial results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), kJSONTextPart);
    Whole want, got;
    Err wantErr = ReadJSON(c.text, want), gotErr = ReadJSONText(c.text, got);
    // The test stops here when only one reader fails, printing whichever message there is.
    ASSERT_EQ(static_cast<bool>(gotErr), static_cast<bool>(wantErr)) << (gotErr ? gotErr.Message() : wantErr.Message());
    if (wantErr) {
      EXPECT_EQ(gotErr.Message(), wantErr.Message());
      continue;
    }
    // Equal compares the values; the WriteJSON check compares the written form as well.
    EXPECT_TRUE(Equal(got, want));
    EXPECT_EQ(WriteJSON(got).value(), WriteJSON(want).value());
    // Maps keep the order read (the writers sort, so compare it here).
    ASSERT_EQ(got.Parts.Val.size(), want.Parts.Val.size());
    // begin()[i] indexes the map by position, so Map's iterator must be random access for this to
    // compile.
    for (size_t i = 0; i < got.Parts.Val.size(); ++i)
      EXPECT_EQ(got.Parts.Val.begin()[i].first, want.Parts.Val.begin()[i].first);
  }
}

}  // namespace
}  // namespace qox::types::json_text_test
