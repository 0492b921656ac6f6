#include "pkg/fsutil/undo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"

namespace qox::fsutil {

namespace fs = std::filesystem;

namespace {

// The names in dir.
Result<std::vector<std::string>> Entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(PathErr("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

Err RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // a symbolic link is removed, not followed
  if (ec) return PathErr("remove", path, ec.value());
  return nullptr;
}

}  // namespace

UndoLog::~UndoLog() { (void)Undo(); }

Err UndoLog::KeepFile(const std::string& path) {
  Entry e{.Path = path};
  auto content = ReadDocument(path);
  if (content) {
    e.Content = std::move(*content);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) e.Mode = st.st_mode & 07777;
  } else if (!IsNotExist(content.error())) {
    return content.error();
  }
  if (!pending_) pending_.emplace();
  entries_.push_back(std::move(e));
  return nullptr;
}

Err UndoLog::KeepDir(const std::string& dir) {
  Entry e{.Path = CleanPath(dir), .IsDir = true};
  struct stat st {};
  if (::stat(e.Path.c_str(), &st) == 0) {
    auto names = Entries(e.Path);
    if (!names) return names.error();
    if (!names->empty()) return nullptr;  // not this run's to empty
    e.Existed = true;
  } else if (errno != ENOENT) {
    return PathErr("stat", e.Path, errno);
  } else {
    for (std::string p = e.Path; ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;) {
      e.Created.push_back(p);
      std::string parent = CleanPath(p + "/..");
      if (parent == p) break;
      p = parent;
    }
  }
  if (!pending_) pending_.emplace();
  entries_.push_back(std::move(e));
  return nullptr;
}

Err UndoLog::UndoEntry(const Entry& e) const {
  if (e.IsDir && e.Existed) {
    auto names = Entries(e.Path);
    if (!names) return IsNotExist(names.error()) ? nullptr : names.error();
    for (const std::string& name : *names) {
      if (Err err = RemoveAll(JoinClean(e.Path, name))) return err;
    }
    return nullptr;
  }
  if (e.IsDir) {
    if (e.Created.empty()) return nullptr;
    if (Err err = RemoveAll(e.Created.front())) return err;
    // The parents made for it go when nothing else came into them.
    for (size_t i = 1; i < e.Created.size(); ++i) {
      if (::rmdir(e.Created[i].c_str()) != 0) break;
    }
    return nullptr;
  }
  if (!e.Content) {
    if (::unlink(e.Path.c_str()) != 0 && errno != ENOENT) return PathErr("remove", e.Path, errno);
    return nullptr;
  }
  auto now = ReadDocument(e.Path);
  if (now && *now == *e.Content) return nullptr;
  return RestoreFileAtomic(e.Path, *e.Content, e.Mode);
}

Err UndoLog::Undo() {
  std::vector<std::string> failures;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (Err err = UndoEntry(*it)) failures.push_back(err.Message());
  }
  entries_.clear();
  pending_.reset();
  if (failures.empty()) return nullptr;
  std::string text;
  for (const std::string& f : failures) text += (text.empty() ? "" : "; ") + f;
  return NewError(text);
}

void UndoLog::Commit() {
  entries_.clear();
  pending_.reset();
}

}  // namespace qox::fsutil
