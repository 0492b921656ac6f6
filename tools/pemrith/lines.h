// The functions behind the tool's lines, one file each.
#pragma once

#include "tools/pemrith/cli.h"

namespace qox::pemrith::tool {

// compatibility-config-date (compatibility_date.cpp)
Err RunCompatibilityConfigDate(const Invocation& inv);
// internal ... show dataconnectorlink NAME (show_dataconnectorlink.cpp)
Err RunShowDataConnectorLink(const Invocation& inv);

}  // namespace qox::pemrith::tool
