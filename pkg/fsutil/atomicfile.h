// The one way a user's file is rewritten: the content is complete in memory,
// goes to a temporary file in the target's directory, is flushed to disk and
// renamed over the target. A failure at any step leaves the old file as it
// was and removes the temporary file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// Writes data to path atomically. An existing file keeps its permission bits;
// a new file gets newMode (less the process umask). When path is a symbolic
// link, the file it points to is replaced and the link stays. The directory
// must exist. An existing file that we may not write by its permission bits
// (for root: a file of another user, or one without the owner's write bit)
// is left alone: "open PATH: permission denied".
Err WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t newMode = 0644);

// WriteFileAtomic for a cleanup that puts a user's file back, or finishes a
// change that cannot stop half-way: it is made also once the run is being
// ended (RemovePendingTempFiles), begun before or after, since the
// interrupt waits for the cleanups in flight (process::PendingCleanup). Its
// temporary file is still removed when the process ends before the rename.
Err RestoreFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t newMode = 0644);

// Creates the file at path, which must not exist, holding data: written
// beside it first and given its name only when complete, so that the name
// never shows a half-written file. A name taken in the meantime (by any kind
// of file or link) fails with "create PATH: file exists" and is left alone.
// The new file gets newMode less the umask; the directory must exist.
Err WriteNewFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t newMode = 0644);

// Removes the temporary files of the writes in flight and makes every later
// write fail ("write PATH: interrupted system call") without making one, so
// that a run that is being ended leaves none: a write that is renaming
// finishes first, any other keeps the old file. The signal watcher calls it
// when the run is interrupted; process::Exit runs it on every other way out.
// Safe to call from any thread. (What a write killed outright leaves, the
// next write of the same document removes once it is a minute old.)
void RemovePendingTempFiles();

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: when set, called with the temporary file's path once it
// holds the data, just before the rename (of an atomic write, and of each
// file in a staged writer's pass).
inline std::function<void(const std::string&)> beforeRename;
// Test builds only: when set, a filesystem with neither RENAME_NOREPLACE nor
// hard links, as the rename of a written file over its target meets it
// (PutInPlace): both fail, and the plain rename is left.
inline bool plainRenameOnly = false;
}  // namespace detail
#endif

// An exclusive advisory lock (flock) on the directory that holds a document,
// released when the object goes away. A read-modify-write of a document holds
// it from the read to the rename, so that two runs changing the same document
// one after the other never lose a change. No file is made for it: the
// directory is locked, so the documents of one directory share one lock. A
// thread that holds a directory's lock gets it again at once (it never waits
// for itself); other threads and processes wait.
class DocumentLock {
 public:
  DocumentLock() = default;
  DocumentLock(DocumentLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DocumentLock& operator=(DocumentLock&& o) noexcept;
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;
  ~DocumentLock();

 private:
  friend Result<DocumentLock> LockDocument(const std::filesystem::path& path);
  explicit DocumentLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Waits for and takes the lock of the document at path; the directory must
// exist. Failures read "open DIR: <reason>" or "lock DIR: <reason>".
Result<DocumentLock> LockDocument(const std::filesystem::path& path);

}  // namespace qox::fsutil
