/*
 * Makes directories and writes sets of generated files under a base directory. MkdirAll and
 * MakeDir clean the path, pass it through ThroughKept, build it with MkdirAllAt and report
 * failures through NamedAsGiven with both the real and the given name. MkdirAllAt marks each
 * directory it makes with NoteCreated. WriteFiles checks each relative path, makes its missing
 * parent and renders the content in memory before handing it to WriteOrStage.
 */
#include "pkg/fsutil/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/undo.h"
#include "pkg/fsutil/write.h"
#include "pkg/printf/printf.h"

namespace qox::fsutil {

namespace fs = std::filesystem;

namespace {

// Makes the one directory path: 0, or the errno of the failure.
int Mkdir(const std::string& path, unsigned mode) {
#ifdef QOX_TEST_HOOKS
  // A directory to be made fails as the test build's disk says.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a directory not yet there consults the test fault hook, so an existing one never fails
    // here.
    if (int e = detail::WriteFault(path)) return e;
  }
#endif
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

}  // namespace

namespace {

Err MkdirAllAt(const std::string& clean, unsigned mode);

}  // namespace

Err MkdirAll(const fs::path& dir, unsigned mode) {
  const std::string given = CleanPath(dir.string()), real = ThroughKept(given);
  return NamedAsGiven(MkdirAllAt(real, mode), real, given);
}

Err MakeDir(const fs::path& dir, unsigned mode) {
  const std::string given = CleanPath(dir.string()), clean = ThroughKept(given);
  // The parents may already exist, but dir itself goes through a bare mkdir, so one already there
  // fails with EEXIST. For "/a/b" the parent built first is "/a".
  if (Err err = MkdirAllAt(CleanPath(clean + "/.."), mode)) return NamedAsGiven(err, clean, given);
  if (int e = Mkdir(clean, mode)) return PathErr("mkdir", given, e);
  NoteCreated(clean, true);
  return nullptr;
}

namespace {

Err MkdirAllAt(const std::string& clean, unsigned mode) {
  // Most often the directory is there already (the files of one directory
  // written one after the other): one look, not one mkdir per part.
  struct stat there {};
  if (::stat(clean.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return nullptr;
  std::string cur;
  size_t i = 0;
  // An absolute path starts cur at "/", so the first component joins as "/a" and not "a".
  if (!clean.empty() && clean[0] == '/') {
    cur = "/";
    i = 1;
  }
  // Trace for "/a/b": i=1, j=2 gives "/a"; i=3, j=4 gives "/a/b"; i=5 ends the loop. The test j >
  // i skips the empty parts left by doubled slashes.
  while (i <= clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    if (j > i) {
      if (!cur.empty() && cur.back() != '/') cur += '/';
      cur += clean.substr(i, j - i);
      if (int e = Mkdir(cur, mode); e == 0) {
        NoteCreated(cur, true);
      } else {
        struct stat st {};
        // A directory that is already there is accepted but not noted as made by this run. A
        // non-directory at the name is reported as ENOTDIR.
        if (e != EEXIST || ::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          return PathErr("mkdir", cur, e == EEXIST ? ENOTDIR : e);
        }
      }
    }
    i = j + 1;
  }
  return nullptr;
}

}  // namespace

namespace {

// Whether rel, cleaned, stays inside the directory it is joined to.
bool StaysInside(const std::string& rel) {
  if (rel.empty() || rel[0] == '/') return false;
  std::string c = CleanPath(rel);
  // "a/.." cleans to "." and "a/../../x" cleans to "../x", so both are refused.
  return c != "." && c != ".." && !c.starts_with("../");
}

}  // namespace

Err WriteFiles(const std::vector<File>& files, const fs::path& base, const log::Logger& logger, unsigned fileMode) {
  for (const File& f : files) {
    if (!StaysInside(f.Path)) {
      return Errorf("create file %q: %w", f.Path,
                    NewError(Sprintf("the path must be relative and stay inside %q", base.string())));
    }
    std::string full = JoinClean(base.string(), f.Path);
    std::string dir = fs::path(full).parent_path().string();
    if (dir.empty()) dir = ".";

    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      // Any error other than a missing directory stops the write. A missing parent is made
      // together with all its parents, so it is logged only once.
      if (errno != ENOENT) return Errorf("check dir %q: %w", dir, NewError(ErrnoText(errno)));
      if (Err err = MkdirAll(dir, 0755)) return Errorf("create dir %q: %w", dir, err);
      logger.Info().Msg(Sprintf("Created directory %q", RelativeToWorkingDir(dir)));
    }

    // The Writer fills a buffer first, so a Writer that fails leaves no file behind.
    std::ostringstream content;
    if (f.Writer) {
      if (Err err = f.Writer(content)) return Errorf("write file %q: %w", full, err);
    }
    if (Err err = WriteOrStage(full, content.view(), static_cast<mode_t>(fileMode))) {
      return Errorf("create file %q: %w", full, err);
    }
    logger.Info().Msg(Sprintf("Created file %q", RelativeToWorkingDir(full)));
  }
  return nullptr;
}

void NarrowMode(const fs::path& path, unsigned mode) {
  struct stat st {};
  // The chmod runs only when group or other bits are set, and its failure is ignored.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) (void)::chmod(path.c_str(), mode);
}

}  // namespace qox::fsutil
