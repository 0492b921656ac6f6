/*
 * Finds the ".vqd" files under include paths, reads a file's text, and runs per-index work on a
 * small thread pool for the header's readers. ListVQDFiles stats each include path joined to
 * baseDir: a directory goes to Walk, which recurses in sorted name order, and a matching file is
 * listed directly. ParallelFor's thread count comes from its argument, else from readThreads (set
 * by SetVQDReadThreads), else from the calling thread's CPU affinity, capped at 8.
 */
#include "pkg/types/metadata/vqd_file.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"

namespace qox::metadata {

bool IsVQD(std::string_view path) { return path.size() >= 4 && path.ends_with(".vqd"); }

namespace detail {

namespace {

Result<std::string> ReadWhole(const std::string& path) { return fsutil::ReadDocument(path); }

// Walks dir depth first, entries in byte order; symbolic links are not
// followed into directories. Returns the walk's first failure.
Err Walk(const std::string& dir, std::vector<std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return PathErr("open", dir, errno);
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // When the directory entry gives no type, lstat decides; because lstat does not follow links,
    // a link to a directory counts as a non-directory here.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string p = dir + "/" + std::string(name);
      isDir = lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), isDir);
  }
  closedir(d);
  // Pairs compare by name first, and names are unique within a directory, so the flag never breaks
  // a tie; "B.vqd" sorts before "a" by byte value.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    std::string p = dir + "/" + name;
    if (isDir) {
      // The first failure in a subdirectory ends the whole walk, but files already pushed stay in
      // files.
      if (Err e = Walk(p, files)) return e;
    } else if (IsVQD(p)) {
      files.push_back(std::move(p));
    }
  }
  return nullptr;
}

}  // namespace

Result<std::string> ReadVQDText(const std::string& path) {
  auto text = ReadWhole(path);
  if (!text) return Fail(Errorf("Error reading VQD file %q: %w", path, text.error()));
  return text;
}

Err VQDDecodeError(const std::string& path, const Err& cause) {
  return Errorf("Error decoding VQD file %q: %w", fsutil::RelativeToWorkingDir(path), cause);
}

VQDListing ListVQDFiles(const std::vector<std::string>& includePaths, const std::string& baseDir) {
  VQDListing out;
  for (const std::string& inc : includePaths) {
    std::string p = fsutil::JoinClean(baseDir, inc);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
      int err = errno;
      std::string rel = fsutil::RelativeToWorkingDir(p);
      // A missing path or a non-directory component counts as "does not exist"; any other errno is
      // wrapped. Returning here skips later include paths but keeps the files listed so far.
      out.Error = err == ENOENT || err == ENOTDIR ? Errorf("Path %q does not exist", rel)
                                                  : Errorf("Error reading path %q: %w", rel,
                                                           PathErr("stat", p, err));
      return out;
    }
    if (S_ISDIR(st.st_mode)) {
      if ((out.Error = Walk(p, out.Files))) return out;
    } else if (IsVQD(p)) {
      out.Files.push_back(std::move(p));
    }
  }
  return out;
}

namespace {
std::atomic<unsigned> readThreads{0};

// The CPUs the calling thread may run on (its affinity: a one-core taskset,
// a container's CPU set), at least 1; the machine's count when the kernel
// does not say.
unsigned UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The result is forced to at least 1, even if the affinity mask counts no CPUs.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

void SetVQDReadThreads(unsigned n) { readThreads = n; }

void ParallelFor(size_t n, const std::function<void(size_t)>& work, unsigned threads) {
  if (threads == 0) threads = readThreads;
  // For example, 16 usable CPUs give 8 threads, and 2 give 2.
  if (threads == 0) threads = std::min(UsableCPUs(), 8u);
  // There are never more threads than items, so n == 0 or n == 1 takes the serial path.
  threads = static_cast<unsigned>(std::min<size_t>(threads, n));
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto loop = [&] {
    // fetch_add hands each index to exactly one thread, in no fixed order, so work must write only
    // to its own index's slot.
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  // The calling thread runs loop as well, so only threads - 1 new threads are started.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  for (auto& t : pool) t.join();
}

}  // namespace detail

// These explicit instantiations match the header's extern template declarations, so
// V2SubgraphObject's readers are compiled only here.
template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> DecodeVQD<V2SubgraphObject>(const std::string&,
                                                                                         std::string_view);
template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> ReadVQDFile<V2SubgraphObject>(const std::string&);
template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> ReadVQDFiles<V2SubgraphObject>(
    const std::vector<std::string>&, const std::string&);

}  // namespace qox::metadata
