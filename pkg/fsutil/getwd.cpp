/*
 * Reads the working directory via getcwd, doubling the buffer on each ERANGE; any other error
 * fails.
 */
#include "pkg/fsutil/getwd.h"

#include <unistd.h>

#include <cerrno>

namespace qox::fsutil {

Result<std::string> Getwd(int* errnum) {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      const int e = errno;
      if (errnum) *errnum = e;
      return Fail(NewError("getwd: " + ErrnoText(e)));
    }
    buf.resize(buf.size() * 2);
  }
  // Copies only up to the NUL, dropping the buffer's spare zeros.
  return std::string(buf.c_str());
}

}  // namespace qox::fsutil
