// The process's working directory, looked up in one place.
#pragma once

#include <string>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// The absolute path of the working directory; failing, "getwd: <reason>"
// (and, when errnum is given, the errno value in *errnum).
Result<std::string> Getwd(int* errnum = nullptr);

}  // namespace qox::fsutil
