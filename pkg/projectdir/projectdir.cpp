#include "pkg/projectdir/projectdir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <climits>
#include <vector>

#include "pkg/error/error.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"
#include "pkg/types/yaml.h"

namespace qox::projectdir {

namespace {

Err PathError(const char* op, const std::string& path, int e) { return PathErr(op, path, e); }

// The error for a project file that is not a regular file: a device, pipe or
// socket is named for what it is (a directory has its own message).
Err NotRegular(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return NewError("error looking for trelvo.yaml: not a directory");
  const char* kind = S_ISCHR(mode) ? "a character device" : S_ISBLK(mode) ? "a block device"
                     : S_ISFIFO(mode) ? "a named pipe" : S_ISSOCK(mode) ? "a socket" : "a special file";
  return Errorf("error looking for trelvo.yaml: %s is %s, not a regular file", path, kind);
}

// The owner of a file as people know it: "name (uid N)", or "uid N".
std::string OwnerName(uid_t uid) {
  std::string out = "uid " + std::to_string(uid);
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    out = std::string(found->pw_name) + " (" + out + ")";
  return out;
}

// A project found above the start belongs to the current user or to root, or
// it is not used: in a shared directory (the system's temporary directory)
// any user can plant a project file whose scripts others would run. The file
// (the link and what it points to) and its directory are checked.
Err ForeignProject(const std::string& file, const std::string& dir) {
  const uid_t me = ::geteuid();
  struct Check {
    const std::string& path;
    bool follow;
  };
  for (const Check& c : {Check{file, false}, Check{file, true}, Check{dir, true}}) {
    struct stat st {};
    if ((c.follow ? ::stat(c.path.c_str(), &st) : ::lstat(c.path.c_str(), &st)) != 0)
      return PathError(c.follow ? "stat" : "lstat", c.path, errno);
    if (st.st_uid == me || st.st_uid == 0) continue;
    return Errorf(
        "error looking for trelvo.yaml: %s found in a parent directory is owned by %s, not by the current user; "
        "run qox in %s to use that project",
        c.path, OwnerName(st.st_uid), dir);
  }
  return nullptr;
}

}  // namespace

std::string Dir(const std::string& path) {
  size_t i = path.rfind('/');
  if (i == std::string::npos) return ".";
  return fsutil::CleanPath(path.substr(0, i + 1));
}

Result<bool> PathExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(PathError("stat", path, errno));
}

Result<std::string> FileExistsInDirOrParentDirs(const std::string& fileName, const std::string& start) {
  size_t slash = start.rfind('/');
  std::string last = slash == std::string::npos ? start : start.substr(slash + 1);
  struct stat st {};
  if (last == fileName) {
    if (::stat(start.c_str(), &st) != 0) return Fail(NewError("trelvo.yaml not found in the provided path"));
    if (!S_ISREG(st.st_mode)) return Fail(NotRegular(start, st.st_mode));
    return Dir(start);
  }
  std::string current = start;
  for (bool above = false;; above = true) {
    std::string candidate = fsutil::JoinClean(current, fileName);
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        if (above)
          if (Err err = ForeignProject(candidate, Dir(candidate))) return Fail(err);
        return Dir(candidate);
      }
      return Fail(NotRegular(candidate, st.st_mode));
    }
    if (errno != ENOENT) return Fail(PathError("stat", candidate, errno));
    std::string parent = Dir(current);
    if (parent == current) return Fail(NewError("trelvo.yaml not found in current directory and all its parents"));
    current = parent;
  }
}

std::pair<std::string, Err> FindFullyQualifiedProjectDir(const std::string& start) {
  auto dir = FileExistsInDirOrParentDirs(types::trelvo::kProjectFileName, start);
  if (!dir) return {"", dir.error()};
  std::string abs = *dir;
  if (abs.empty() || abs[0] != '/') {
    int errnum = 0;
    auto wd = fsutil::Getwd(&errnum);
    if (!wd) return {"", PathError("getwd", ".", errnum)};
    abs = fsutil::JoinClean(*wd, abs);
  }
  if (Err err = VerifyProjectVersion(abs)) return {abs, err};
  return {abs, nullptr};
}

Result<types::trelvo::ProjectConfig> ReadProjectConfig(const std::string& projectDir) {
  auto data = fsutil::ReadDocument(fsutil::JoinClean(projectDir, types::trelvo::kProjectFileName));
  if (!data) return Fail(Errorf("Error reading trelvo.yaml: %w", data.error()));
  types::trelvo::ProjectConfig config;
  if (Err err = types::UnmarshalYAML(*data, config)) return Fail(Errorf("Error parsing trelvo.yaml: %w", err));
  return config;
}

Err VerifyProjectVersion(const std::string& projectDir) {
  auto config = ReadProjectConfig(projectDir);
  if (!config) return config.error();
  if (config->Version.Val == types::trelvo::kCurrentVersion) return nullptr;
  return interror::UnsupportedProjectVersion(config->Version.Val);
}

}  // namespace qox::projectdir
