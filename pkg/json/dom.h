// The JSON DOM type, declared only (with its object type, which nlohmann's
// header needs complete): headers that name it include this; files that
// build or read a DOM include json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "pkg/json/object_map.h"

namespace qox::json {

// Objects keep their members in the order read, with an index of their keys.
using Dom = nlohmann::basic_json<ObjectMap>;

}  // namespace qox::json
