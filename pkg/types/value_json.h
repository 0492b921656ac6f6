// The free-form Value of a JSON DOM. Numbers are read in one of two forms:
// at their exact value (integers stay integers, above the int64 range as
// unsigned, only fractions and exponents are doubles), for opaque JSON
// objects that are compared and written back as they came; or every number
// as a double, as the record codecs read a free-form member.
#pragma once

#include "pkg/json/dom.h"
#include "pkg/types/value.h"

namespace qox::types {

enum class JSONNumbers { Exact, Double };

Value ValueOfJSON(const json::Dom& d, JSONNumbers numbers);

}  // namespace qox::types
