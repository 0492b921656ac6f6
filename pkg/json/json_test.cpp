#include "pkg/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qox::json::json_test {
namespace {

TEST(Writer, CompactIndentedAndEscapes) {
  auto d = Parse(R"({"b":[1,2.5,"<a&b>"],"a":{},"c":[],"d":null,"e":true,"f":"line\nbreak\u2028"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(Write(*d).value(),
            R"({"b":[1,2.5,"\u003ca\u0026b\u003e"],"a":{},"c":[],"d":null,"e":true,"f":"line\nbreak\u2028"})");
  EXPECT_EQ(Write(*d, {.Indent = "  ", .EscapeHTML = false}).value(),
            "{\n  \"b\": [\n    1,\n    2.5,\n    \"<a&b>\"\n  ],\n  \"a\": {},\n  \"c\": [],\n  \"d\": null,\n"
            "  \"e\": true,\n  \"f\": \"line\\nbreak\\u2028\"\n}");
  EXPECT_EQ(Write(Dom(std::string("bad\xff"))).value(), "\"bad\\ufffd\"");
}

TEST(Writer, Numbers) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {{1e6, "1000000"}, {2.0, "2"},       {0.1, "0.1"},       {1e21, "1e+21"},
                        {1e20, "100000000000000000000"},    {1e-7, "1e-7"},     {0.000001, "0.000001"},
                        {-1.5, "-1.5"}, {123456789.125, "123456789.125"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v).value(), c.want) << c.v;
  EXPECT_FALSE(Write(Dom(std::nan(""))).has_value());
  EXPECT_FALSE(Write(Dom(INFINITY)).has_value());
}

TEST(Reader, ErrorsAndLimits) {
  EXPECT_FALSE(Parse("{\"a\":").has_value());
  EXPECT_FALSE(Parse(std::string(100000, '[')).has_value());
  auto deep = Parse(std::string(kMaxDepth + 5, '[') + std::string(kMaxDepth + 5, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().Message().find("max depth"), std::string::npos);
  auto dup = Parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(Write(*dup).value(), R"({"a":2})");
}

// Objects keep an index of their keys once they hold a few members, so that
// parsing an object of n members costs n lookups of constant cost, not n*n/2
// key comparisons; the members stay in the order read.
TEST(Reader, LargeObjectsKeepTheirOrderAndAnIndex) {
  const int n = 5000;
  auto key = [](int i) { return "k" + std::to_string((i * 7919) % n); };  // not in byte order
  std::string text = "{\"small\":{\"b\":1,\"a\":2,\"b\":3},\"large\":{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"" : "\"") + key(i) + "\":" + std::to_string(i);
  text += ",\"" + key(10) + "\":-1}}";  // a duplicate after the index is made
  auto d = Parse(text);
  ASSERT_TRUE(d);
  const Dom& large = (*d)["large"];
  EXPECT_TRUE(large.get_ref<const Dom::object_t&>().Indexed());
  EXPECT_FALSE((*d)["small"].get_ref<const Dom::object_t&>().Indexed());
  EXPECT_FALSE(d->get_ref<const Dom::object_t&>().Indexed());
  // A key given twice keeps its first place and its last value.
  EXPECT_EQ(Write((*d)["small"]).value(), R"({"b":3,"a":2})");
  ASSERT_EQ(large.size(), static_cast<size_t>(n));
  int i = 0;
  for (const auto& [k, v] : large.items()) {
    EXPECT_EQ(k, key(i));
    EXPECT_EQ(v.get<int>(), i == 10 ? -1 : i);
    if (++i % 997 == 0) {
      EXPECT_EQ(large.at(k), v);
      EXPECT_EQ(large.find(k).key(), k);
      EXPECT_EQ(large.count(std::string_view(k)), 1u);
    }
  }
  EXPECT_FALSE(large.contains("k" + std::to_string(n)));

  // Erasing shifts the members after it; a copy, an added member and a
  // cleared object are all found where they are.
  Dom copy = large;
  EXPECT_EQ(copy.erase(key(0)), 1u);
  EXPECT_EQ(copy.erase(key(0)), 0u);
  copy.erase(copy.find(key(1)));
  copy[std::string("added")] = true;
  EXPECT_EQ(copy.size(), static_cast<size_t>(n - 1));
  EXPECT_FALSE(copy.contains(key(1)));
  for (int j = 2; j < n; j += 499) EXPECT_EQ(copy[key(j)].get<int>(), j) << key(j);
  EXPECT_EQ(copy.begin().key(), key(2));
  EXPECT_TRUE(copy["added"].get<bool>());
  EXPECT_TRUE(large.contains(key(0)));
  copy.clear();
  copy["x"] = 1;
  EXPECT_EQ(Write(copy).value(), R"({"x":1})");
}

// The index's hash is SipHash: the reference vectors of SipHash-2-4 under
// the key 00 01 .. 0f, for messages 00 01 .. of 0, 1, 8 and 15 bytes.
TEST(KeyIndex, HashesWithSipHash) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string msg;
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  EXPECT_EQ((detail::SipHash<2, 4>(k0, k1, std::string_view(msg).substr(0, 0))), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((detail::SipHash<2, 4>(k0, k1, std::string_view(msg).substr(0, 1))), 0x74f839c593dc67fdULL);
  EXPECT_EQ((detail::SipHash<2, 4>(k0, k1, std::string_view(msg).substr(0, 8))), 0x93f5f5799a932462ULL);
  EXPECT_EQ((detail::SipHash<2, 4>(k0, k1, std::string_view(msg).substr(0, 15))), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace qox::json::json_test
