#include "pkg/fsutil/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "internal/settings.h"
#include "pkg/fsutil/staged.h"
#include "pkg/settings/settings.h"

namespace qox::fsutil {

namespace {

constexpr const char* kLimitVariable = "TRELVO_QOX_MAX_DOCUMENT_SIZE";

const char* FileKind(mode_t mode) {
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

Err TooLarge(const std::string& path, uint64_t limit) {
  return NewError("read " + path + ": larger than the document size limit of " + std::to_string(limit) +
                  " bytes (set " + kLimitVariable + " to change it)");
}

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<uint64_t> MaxDocumentSize() {
  std::string text = settings::Setting("MAX_DOCUMENT_SIZE", "");
  if (text.empty()) return static_cast<uint64_t>(settings::kMaxDocumentSize);
  bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  errno = 0;
  unsigned long long n = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || n == 0) {
    return Fail(NewError(std::string(kLimitVariable) + ": \"" + text + "\" is not a positive number of bytes"));
  }
  return static_cast<uint64_t>(n);
}

Result<std::string> ReadDocument(const std::string& path) {
  // A change being staged reads back its own content.
  if (const std::string* staged = StagedContent(path)) return *staged;
  auto limit = MaxDocumentSize();
  if (!limit) return Fail(limit.error());
  // Non-blocking open: a named pipe must not stall the run before it is
  // recognised and refused.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return Fail(PathErr("open", path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail(PathErr("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(PathErr("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return Fail(NewError("read " + path + ": not a regular file (" + FileKind(st.st_mode) + ")"));
  }
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > *limit) return Fail(TooLarge(path, *limit));

  std::string out;
  // The size is a hint only: a file may grow while it is read, and some
  // (under /proc) report none.
  out.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathErr("read", path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > *limit) return Fail(TooLarge(path, *limit));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace qox::fsutil
