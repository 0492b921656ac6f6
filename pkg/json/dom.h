// The JSON DOM type, declared only: headers that name it include this;
// files that build or read a DOM include json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qox::json {

using Dom = nlohmann::ordered_json;

}  // namespace qox::json
