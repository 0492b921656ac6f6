// What the commands that delete on the control plane share: telling a
// declined confirmation from a failure.
#pragma once

#include "pkg/errs/errs.h"
#include "pkg/output/format.h"

namespace qox::commands::project {

// The error is a declined confirmation ("Operation cancelled ...").
bool IsCancelled(const Err& err);

}  // namespace qox::commands::project
