// Writing files that an unpacker creates in a directory of its own: the
// name is never followed as a link, and every byte is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// Creates (or empties) the regular file at path, never through a link at its
// name, and returns its descriptor (close-on-exec).
Result<int> CreateNoFollow(const std::string& path, unsigned mode);

// Writes all n bytes of data to fd; path names the file in the error.
Err WriteAll(int fd, const char* data, size_t n, const std::string& path);

}  // namespace qox::fsutil
