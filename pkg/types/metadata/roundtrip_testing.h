// Test helpers for metadata records: read a YAML fixture, write it back as
// YAML and compact JSON, and read both forms again.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/types/record.h"
#include "pkg/yaml/node.h"

namespace qox::metadata::testing {

template <class T>
T FromYAML(std::string_view text) {
  T out{};
  auto root = yaml::ParseDocument(text);
  EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().Message());
  if (!root) return out;
  Err err = types::ReadYAML(*root, out);
  EXPECT_FALSE(err) << text << "\n" << (err ? err.Message() : "");
  return out;
}

// The mismatch text of reading a fixture that must fail.
template <class T>
std::string YAMLError(std::string_view text) {
  auto root = yaml::ParseDocument(text);
  if (!root) return root.error().Message();
  T out{};
  Err err = types::ReadYAML(*root, out);
  return err ? err.Message() : "";
}

template <class T>
std::string ToYAML(const T& v) {
  auto n = types::WriteYAML(v);
  EXPECT_TRUE(n.has_value());
  return n ? yaml::Emit({*n}) : "";
}

template <class T>
std::string ToJSON(const T& v) {
  auto s = types::WriteJSON(v);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Message());
  return s.value_or("");
}

// Reads in as T and checks: the YAML written is wantYAML (in itself when
// empty), the JSON written is wantJSON, and reading either form back gives an
// equal value that writes the same texts.
template <class T>
void CheckRoundTrip(std::string_view in, std::string_view wantYAML, std::string_view wantJSON) {
  SCOPED_TRACE(std::string(in));
  T v = FromYAML<T>(in);
  std::string y = ToYAML(v), j = ToJSON(v);
  EXPECT_EQ(y, wantYAML.empty() ? in : wantYAML);
  EXPECT_EQ(j, wantJSON);

  T fromYAML = FromYAML<T>(y);
  EXPECT_TRUE(types::Equal(v, fromYAML)) << "YAML read back differs";
  EXPECT_EQ(ToYAML(fromYAML), y);

  T fromJSON{};
  Err err = types::ReadJSON(j, fromJSON);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(types::Equal(v, fromJSON)) << "JSON read back differs";
  EXPECT_EQ(ToJSON(fromJSON), j);
}

}  // namespace qox::metadata::testing
