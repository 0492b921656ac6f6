// The functions behind the tool's lines, one file each.
#pragma once

#include "tools/pemrith/cli.h"

namespace qox::pemrith::tool {

// compatibility-config-date (compatibility_date.cpp)
Err RunCompatibilityConfigDate(const Invocation& inv);
// internal ... show dataconnectorlink NAME (show_dataconnectorlink.cpp)
Err RunShowDataConnectorLink(const Invocation& inv);

// internal ... add model|command|relationship (add_model.cpp, add_command.cpp,
// add_relationship.cpp)
Err RunAddModel(const Invocation& inv);
Err RunAddCommand(const Invocation& inv);
Err RunAddRelationship(const Invocation& inv);
// internal ... update model|command NAME (update_entity.cpp)
Err RunUpdateModel(const Invocation& inv);
Err RunUpdateCommand(const Invocation& inv);
// internal ... update dataconnectorlink NAME (track_all.cpp)
Err RunTrackAll(const Invocation& inv);
// metadata upgrade ... (upgrade.cpp, rename_prefixes.cpp)
Err RunUpgradeObjectBoolExps(const Invocation& inv);
Err RunUpgradeGraphqlConfigAggregate(const Invocation& inv);
Err RunRenameGraphqlPrefixes(const Invocation& inv);

}  // namespace qox::pemrith::tool
