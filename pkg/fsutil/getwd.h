// The process's working directory, looked up in one place.
#pragma once

#include <string>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// The absolute path of the working directory; failing, "getwd: <reason>"
// (and, when errnum is given, the errno value in *errnum).
Result<std::string> Getwd(int* errnum = nullptr);

// An absolute path cleaned; a relative one joined to the working directory
// (lexically). Fails only when the working directory cannot be found.
Result<std::string> Abs(const std::string& path);

}  // namespace qox::fsutil
