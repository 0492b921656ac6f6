// The last write of the project upgrade: the project file's version set to
// "v3".
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/types/trelvo/trelvo.h"

namespace qox::codemod::update_trelvo_yaml_to_v3 {

// Whether the project file's version is anything but "v3".
Result<bool> CanUpdate(const std::string& projectRoot);
// Sets the version to "v3" (comments kept); nothing is written when it is.
Err Update(const std::string& projectRoot);

Result<types::trelvo::ProjectConfig> getProjectConfig(const std::string& projectRoot);

}  // namespace qox::codemod::update_trelvo_yaml_to_v3
