#include "pkg/fsutil/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qox::fsutil {

Result<int> CreateNoFollow(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return Fail(PathErr("open", path, errno));
  return fd;
}

Err WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return PathErr("write", path, errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return nullptr;
}

}  // namespace qox::fsutil
