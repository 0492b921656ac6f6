// Errors that the configuration readers return when no file is named and none
// can be found. Each is made once; callers compare by identity (qox::Is).
#pragma once

#include "pkg/errs/errs.h"

namespace qox::utils {

const Err& ErrSupergraphConfigNotFound();  // "Supergraph config file not found"
const Err& ErrSubgraphConfigNotFound();    // "Subgraph config file not found"
const Err& ErrProjectNameNotFound();       // "Project name not found"

}  // namespace qox::utils
