#include "pkg/types/value_json.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace qox::types {

Value ExactValueOfJSON(const json::Dom& d) {
  switch (d.type()) {
    case json::Dom::value_t::boolean: return d.get<bool>();
    case json::Dom::value_t::number_integer: return d.get<int64_t>();
    case json::Dom::value_t::number_unsigned: {
      uint64_t u = d.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return u;
    }
    case json::Dom::value_t::number_float: return d.get<double>();
    case json::Dom::value_t::string: return d.get<std::string>();
    case json::Dom::value_t::array: {
      Value::List l;
      l.reserve(d.size());
      for (const auto& e : d) l.push_back(ExactValueOfJSON(e));
      return l;
    }
    case json::Dom::value_t::object: {
      Value::Map m;
      m.reserve(d.size());
      for (const auto& [k, v] : d.items()) m.emplace_back(Value(k), ExactValueOfJSON(v));
      return m;
    }
    default: return Value();
  }
}

}  // namespace qox::types
