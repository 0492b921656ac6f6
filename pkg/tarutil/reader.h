// Reading an archive (gzip-compressed tar or zip) entry by entry within
// limits: the number of entries, and the sum of their sizes, checked from
// each entry's header before any of its bytes is read and again as its bytes
// are read. The reader only reads (libarchive); the caller decides what each
// entry becomes and copies a file's bytes out in blocks.
//
//   auto r = tarutil::Reader::Open(file.fd(), tarutil::Format::TarGz, {.bytes = limits->size});
//   while (auto e = (*r)->Next()) {
//     if (!*e) break;                          // the end
//     ... (*r)->CopyTo(fd, path) ...
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/fetch/limits.h"

namespace qox::tarutil {

enum class Format { TarGz, Zip };

struct Limits {
  uint64_t bytes = 0;                       // the most the entries' sizes may add up to
  uint64_t entries = fetch::kMaxEntries;    // the most entries
};

struct Entry {
  enum class Type { File, Dir, Symlink, Hardlink, CharDevice, BlockDevice, Fifo, Other };
  std::string name;
  Type type = Type::Other;
  unsigned perm = 0;              // the permission bits as stored (07777)
  std::optional<uint64_t> size;   // none when the header does not say
  // The tar type flag of the entry: '0' file, '1' hard link, '2' symbolic
  // link, '3' and '4' devices, '5' directory, '6' named pipe, 0 otherwise.
  int TypeFlag() const;
};

class Reader {
 public:
  // Reads fd from its first byte with positioned reads (its offset is left
  // alone); fd stays the caller's and must outlive the reader. Errors are
  // the archive library's.
  static Result<std::unique_ptr<Reader>> Open(int fd, Format format, Limits limits);
  // The same over bytes in memory, which must outlive the reader.
  static Result<std::unique_ptr<Reader>> OpenMemory(std::string_view data, Format format, Limits limits);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next entry's header, or none at the end. One entry too many fails
  // with "the archive holds more than %d entries"; an entry whose size would
  // take the sum past the limit fails with the size error (below). Once the
  // run is being ended (process::Interrupted) it fails ("unable to read the
  // archive: interrupted system call"), and CopyTo stops at its next block.
  Result<std::optional<Entry>> Next();
  // Copies the current entry's bytes to fd in blocks (path names fd in
  // errors); the sum is checked as they come.
  Err CopyTo(int fd, const std::string& path);
  // The current entry's bytes in memory, at most max of them (else
  // "%q is larger than %d bytes"), within the sum as well.
  Result<std::string> ReadAll(uint64_t max);

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "the archive unpacks to more than the size limit of N bytes (set
// TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)".
Err UnpackTooLargeError(uint64_t limit);

}  // namespace qox::tarutil
