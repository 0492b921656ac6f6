// The JSON and YAML hooks of Maybe<T> (declared in maybe.h): an empty Maybe
// is written as null; null reads as empty; a value that does not decode
// leaves the Maybe as it was.
#pragma once

#include "pkg/json/json.h"
#include "pkg/types/record.h"
#include "pkg/utils/maybe.h"
#include "pkg/yaml/node.h"

namespace qox::utils {

template <class T>
Result<std::string> Maybe<T>::MarshalJSON() const {
  return types::WriteJSON(*this);
}

template <class T>
Err Maybe<T>::UnmarshalJSON(std::string_view data) {
  auto d = json::Parse(data);
  if (!d) return d.error();
  types::JSONReader r;
  return ReadJSON(*d, r);
}

template <class T>
Err Maybe<T>::WriteJSON(json::Dom& out) const {
  if (!hasValue_) return out = nullptr, nullptr;
  return types::WriteJSONValue(value_, out);
}

template <class T>
Err Maybe<T>::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  if (d.is_null()) return Reset(), nullptr;
  T fresh{};
  if (Err e = types::ReadJSONValue(d, fresh, r)) return e;
  value_ = std::move(fresh);
  hasValue_ = true;
  return nullptr;
}

template <class T>
Err Maybe<T>::WriteYAML(yaml::Node& out) const {
  if (!hasValue_) return out = yaml::Node::Null(), nullptr;
  return types::WriteYAMLValue(value_, out);
}

template <class T>
void Maybe<T>::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  if (n.IsNull()) return Reset();
  T fresh{};
  size_t before = r.MismatchCount();
  types::ReadYAMLValue(n, fresh, r);
  if (r.Stopped() || r.MismatchCount() != before) return;  // keeps what it held
  value_ = std::move(fresh);
  hasValue_ = true;
}

template <class T>
bool Maybe<T>::operator==(const Maybe& o) const {
  if (hasValue_ != o.hasValue_) return false;
  return !hasValue_ || types::Equal(value_, o.value_);
}

}  // namespace qox::utils
