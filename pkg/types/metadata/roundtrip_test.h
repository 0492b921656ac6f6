// Shared checks of the metadata tests: read a YAML fixture, write it back as
// YAML and JSON, read both again and compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/types/record.h"
#include "pkg/yaml/node.h"

namespace qox::metadata::testing {

template <class T>
T FromYAML(std::string_view text) {
  auto root = yaml::ParseDocument(text);
  EXPECT_TRUE(root.has_value()) << root.error().Message();
  T v{};
  if (!root) return v;
  Err err = types::ReadYAML(*root, v);
  EXPECT_FALSE(err) << err.Message();
  return v;
}

template <class T>
std::string ToYAML(const T& v) {
  auto n = types::WriteYAML(v);
  EXPECT_TRUE(n.has_value()) << n.error().Message();
  return n ? yaml::Emit({*n}).value() : "";
}

template <class T>
std::string ToJSON(const T& v) {
  auto s = types::WriteJSON(v);
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s.value_or("");
}

// The YAML error of reading text into a T ("" when it reads).
template <class T>
std::string YAMLError(std::string_view text) {
  auto root = yaml::ParseDocument(text);
  if (!root) return root.error().Message();
  T v{};
  Err err = types::ReadYAML(*root, v);
  return err ? err.Message() : "";
}

// Reads yamlIn, writes it as YAML (wantYAML, or yamlIn itself when empty)
// and as JSON (wantJSON), reads each output again and checks it is the same
// value that writes the same text.
template <class T>
void RoundTrip(std::string_view yamlIn, std::string_view wantYAML, std::string_view wantJSON) {
  SCOPED_TRACE(std::string(yamlIn));
  T v = FromYAML<T>(yamlIn);
  std::string y = ToYAML(v);
  EXPECT_EQ(y, wantYAML.empty() ? yamlIn : wantYAML);
  T fromYAML = FromYAML<T>(y);
  EXPECT_EQ(ToYAML(fromYAML), y);
  // A list or map never set is written as []/{} and reads back as set:
  // unless the fixture is already in written form, equality holds from the
  // first rewrite on.
  if (wantYAML.empty()) {
    EXPECT_TRUE(types::Equal(v, fromYAML));
  }
  EXPECT_TRUE(types::Equal(fromYAML, FromYAML<T>(ToYAML(fromYAML))));

  std::string j = ToJSON(v);
  EXPECT_EQ(j, wantJSON);
  T fromJSON{};
  Err err = types::ReadJSON(j, fromJSON);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ToJSON(fromJSON), j);  // free-form numbers come back as floats: compare texts
}

// One row of a round-trip table.
struct RoundTripCase {
  void (*Run)(std::string_view, std::string_view, std::string_view);
  std::string_view YAML;
  std::string_view JSON;
  std::string_view WantYAML = {};  // empty: written back as read
};

inline void RunRoundTrips(std::initializer_list<RoundTripCase> cases) {
  for (const auto& c : cases) c.Run(c.YAML, c.WantYAML, c.JSON);
}

}  // namespace qox::metadata::testing
