#include "pkg/fsutil/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "pkg/process/process.h"

namespace qox::fsutil {

Result<int> CreateNoFollow(const std::string& path, unsigned mode) {
  if (process::Interrupted()) return Fail(PathErr("open", path, EINTR));
#ifdef QOX_TEST_HOOKS
  if (detail::beforeCreate) detail::beforeCreate();
#endif
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return Fail(PathErr("open", path, errno));
  return fd;
}

Err WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  if (process::Interrupted()) return PathErr("write", path, EINTR);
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

#ifdef QOX_TEST_HOOKS
void detail::SlowCreates() {
  const char* spec = std::getenv("TRELVO_QOX_TEST_SLOW_CREATE");
  if (!spec) return;
  std::string_view s = spec;
  unsigned ms = 0;
  // A malformed value slows nothing.
  if (std::from_chars(s.data(), s.data() + s.size(), ms).ptr != s.data() + s.size() || ms == 0) return;
  beforeCreate = [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}
#endif

}  // namespace qox::fsutil
