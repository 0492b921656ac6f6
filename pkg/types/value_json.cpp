/*
 * Converts a JSON DOM node into a Value by recursing through arrays and objects. The numbers mode
 * is passed down to every child, and decides whether integers stay integers or become doubles.
 */
#include "pkg/types/value_json.h"

#include <cstdint>
#include <limits>

#include "pkg/json/json.h"

namespace qox::types {

Value ValueOfJSON(const json::Dom& d, JSONNumbers numbers) {
  const bool exact = numbers == JSONNumbers::Exact;
  switch (d.type()) {
    case json::Dom::value_t::boolean: return d.get<bool>();
    case json::Dom::value_t::number_integer:
      if (exact) return d.get<int64_t>();
      return d.get<double>();
    case json::Dom::value_t::number_unsigned: {
      if (!exact) return d.get<double>();
      uint64_t u = d.get<uint64_t>();
      // An unsigned integer that fits int64 becomes Int, so 5 is Int 5 whether the DOM tagged it
      // as signed or unsigned. Only 2^63 and above stay Uint.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return u;
    }
    case json::Dom::value_t::number_float: return d.get<double>();
    case json::Dom::value_t::string: return d.get<std::string>();
    case json::Dom::value_t::array: {
      Value::List l;
      l.reserve(d.size());
      for (const auto& e : d) l.push_back(ValueOfJSON(e, numbers));
      return l;
    }
    case json::Dom::value_t::object: {
      Value::Map m;
      m.reserve(d.size());
      // Object keys become string Values, and members are added in the DOM's iteration order.
      for (const auto& [k, v] : d.items()) m.emplace_back(Value(k), ValueOfJSON(v, numbers));
      return m;
    }
    // JSON null, and any other DOM type, gives a Null Value.
    default: return Value();
  }
}

}  // namespace qox::types
