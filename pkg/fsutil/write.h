// Writing files that an unpacker creates in a directory of its own: the
// name is never followed as a link, and every byte is written.
//
// Once the run is being ended (process::Interrupted: an interrupt, terminate
// or hang-up signal has arrived), CreateNoFollow and WriteAll refuse with
// "open PATH: interrupted system call" / "write PATH: ...", as the atomic
// and staged writes do: a loop of writes (an archive unpacked, a tree
// copied) stops at its next file or block, and the run's cleanups get the
// time the interrupt leaves them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// Creates (or empties) the regular file at path, never through a link at its
// name, and returns its descriptor (close-on-exec). A file it creates (one
// that was not there) is noted as this run's (NoteCreated); CloseWritten
// notes what it holds once written.
Result<int> CreateNoFollow(const std::string& path, unsigned mode);

// Closes fd, the file at path that CreateNoFollow gave, once written whole:
// a file this run made is noted as written (NoteWritten), so that an undo
// removes it only while it is unchanged. Error: "close PATH: ...".
Err CloseWritten(int fd, const std::string& path);

// Writes all n bytes of data to fd; path names the file in the error.
Err WriteAll(int fd, const char* data, size_t n, const std::string& path);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called before each file is created (CreateNoFollow, an
// atomic write's temporary file, a staged file).
inline std::function<void()> beforeCreate;
// Test builds only: when set, called with the path before each write of a
// file's content (WriteAll, an atomic or a staged write) and before each
// directory is made (MkdirAll, MakeDir); the errno it returns, when not 0,
// fails that write or mkdir as the disk would.
inline std::function<int(const std::string&)> writeFault;
inline int WriteFault(const std::string& path) { return writeFault ? writeFault(path) : 0; }
// Test builds only, a slow disk: with TRELVO_QOX_TEST_SLOW_CREATE=N in the
// environment each file creation takes N ms longer, with
// TRELVO_QOX_TEST_SLOW_RENAME=N each rename of a written file (atomic or
// staged, detail::beforeRename), with TRELVO_QOX_TEST_SLOW_REMOVE=N each
// removal an undo makes (detail::beforeRemove). And a full disk: with
// TRELVO_QOX_TEST_FULL_DISK=N, N writes (and directories made) go through
// and every later one fails with ENOSPC (detail::writeFault) until an undo
// removes a path. With TRELVO_QOX_TEST_PLAIN_RENAME set, a filesystem with
// neither RENAME_NOREPLACE nor hard links (detail::plainRenameOnly).
void SlowDisk();
// The milliseconds in the variable name (TRELVO_QOX_TEST_SLOW_...): 0 when
// unset or malformed.
unsigned SlowMs(const char* name);
}  // namespace detail
#endif

}  // namespace qox::fsutil
