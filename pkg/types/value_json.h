// The free-form Value of a JSON DOM with its numbers at their exact value:
// integers stay integers (above the int64 range as unsigned), only fractions
// and exponents are doubles. For opaque JSON objects that are compared and
// written back as they came.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "pkg/types/value.h"

namespace qox::json {
using Dom = nlohmann::ordered_json;
}

namespace qox::types {

Value ExactValueOfJSON(const json::Dom& d);

}  // namespace qox::types
