/*
 * Low-level write primitives that report to the undo log: CreateNoFollow makes a file exclusively
 * and notes it as new, WriteAll writes a buffer fully, and CloseWritten records the file's final
 * stat before closing, so an undo can tell whether the file was changed after this run wrote it.
 * Callers use them in that order. In test builds, SlowDisk installs hooks from environment
 * variables that slow creates, renames and removals, force plain renames, or simulate a full disk.
 */
#include "pkg/fsutil/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

Result<int> CreateNoFollow(const std::string& given, unsigned mode) {
  if (process::Interrupted()) return Fail(PathErr("open", given, EINTR));
  // The open uses the path ThroughKept maps to, but errors name `given`, as the caller named it.
  const std::string path = ThroughKept(given);
  if (Err err = LockForChange(path)) return Fail(err);
#ifdef QOX_TEST_HOOKS
  if (detail::beforeCreate) detail::beforeCreate();
#endif
  // O_EXCL plus O_NOFOLLOW means success only when this call made a new regular file, never
  // through a final symlink; that is the only case noted as created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd >= 0) {
    NoteCreated(path, false);
    return fd;
  }
  if (errno != EEXIST) return Fail(PathErr("open", given, errno));
  // There already: emptied, and not this run's new file.
  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(PathErr("open", given, errno));
  return fd;
}

Err CloseWritten(int fd, const std::string& given) {
  struct stat st {};
  // If fstat fails, nothing is noted but the descriptor is still closed.
  if (::fstat(fd, &st) == 0) NoteWritten(ThroughKept(given), st);
  if (::close(fd) != 0) return PathErr("close", given, errno);
  return nullptr;
}

Err WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  if (process::Interrupted()) return PathErr("write", path, EINTR);
#ifdef QOX_TEST_HOOKS
  if (int e = detail::WriteFault(path)) return PathErr("write", path, e);
#endif
  // Partial writes advance the pointer: for 5 bytes, a write of 3 leaves 2 for the next pass;
  // EINTR just retries.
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
unsigned detail::SlowMs(const char* name) {
  const char* spec = std::getenv(name);
  if (!spec) return 0;
  std::string_view s = spec;
  unsigned ms = 0;
  // The whole value must be digits: "15ms" gives 0, so no hook is set.
  if (std::from_chars(s.data(), s.data() + s.size(), ms).ptr != s.data() + s.size()) return 0;
  return ms;
}

void detail::SlowDisk() {
  if (unsigned ms = SlowMs("TRELVO_QOX_TEST_SLOW_CREATE")) {
    beforeCreate = [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (unsigned ms = SlowMs("TRELVO_QOX_TEST_SLOW_RENAME")) {
    beforeRename = [ms](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (unsigned ms = SlowMs("TRELVO_QOX_TEST_SLOW_REMOVE")) {
    beforeRemove = [ms](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  // A filesystem with neither RENAME_NOREPLACE nor hard links.
  if (std::getenv("TRELVO_QOX_TEST_PLAIN_RENAME")) plainRenameOnly = true;
  // A full disk: N writes go through, every later one fails until an undo's
  // removal makes room.
  if (const char* spec = std::getenv("TRELVO_QOX_TEST_FULL_DISK")) {
    unsigned n = 0;
    const std::string_view s = spec;
    // A malformed count installs no fault, but hooks set above stay.
    if (std::from_chars(s.data(), s.data() + s.size(), n).ptr != s.data() + s.size()) return;
    static std::atomic<unsigned> writes{0};
    static std::atomic<bool> room{false};
    // With n=2, writes one and two pass and the third gets ENOSPC; once room is set the counter
    // stops.
    writeFault = [n](const std::string&) { return !room && ++writes > n ? ENOSPC : 0; };
    // Wraps the slow-remove hook set above, so it must come after it.
    beforeRemove = [slow = beforeRemove](const std::string& path) {
      if (slow) slow(path);
      room = true;
    };
  }
}
#endif

}  // namespace qox::fsutil
