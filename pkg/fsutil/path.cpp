/*
 * Cleans, joins and relativizes paths as text alone. CleanPath splits on "/" and rebuilds from a
 * stack of elements, skipping the work when IsClean finds nothing to change. JoinClean and
 * CleanParts build on CleanPath. RelPath compares the cleaned elements of two paths, and
 * GetRelFilePath feeds it the working directory from Getwd.
 */
#include "pkg/fsutil/path.h"

#include <utility>
#include <vector>

#include "pkg/fsutil/getwd.h"
#include "pkg/printf/printf.h"

namespace qox::fsutil {

namespace {

// Whether path is clean already: no empty, "." or ".." element, no "/" at
// its end (but the root's).
bool IsClean(std::string_view path) {
  if (path == "/") return true;
  // path[0] needs a non-empty path, and CleanPath returns for "" before calling. A leading "/" is
  // skipped so that only later empty elements count.
  size_t i = path[0] == '/' ? 1 : 0;
  for (;;) {
    size_t j = path.find('/', i);
    std::string_view elem = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

}  // namespace

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  // The writers clean every path they are given, most of them clean.
  if (IsClean(path)) return path;
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // The loop runs while i <= size so the text after the last "/" is read too; a trailing "/"
  // yields an empty element, which is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it. At the root it is dropped, and in a relative path it
      // is kept: "a/../../b" pops "a", then pushes "..", giving "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(std::move(elem));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path whose elements all cancel, like "a/..", leaves out empty, and it becomes ".".
  return out.empty() ? "." : out;
}

std::string JoinClean(const std::string& base, const std::string& rel) {
  if (base.empty()) return CleanPath(rel);
  if (rel.empty()) return CleanPath(base);
  return CleanPath(base + "/" + rel);
}

namespace {

// The elements of a path once cleaned; none for "." or the root.
std::vector<std::string> CleanParts(std::string_view p) {
  std::vector<std::string> parts;
  std::string clean = CleanPath(std::string(p));
  if (clean == "." || clean == "/") return parts;
  size_t i = clean[0] == '/' ? 1 : 0;
  while (i <= clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    parts.push_back(clean.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

Result<std::string> RelPath(std::string_view base, std::string_view target) {
  const bool baseAbs = !base.empty() && base[0] == '/';
  const bool targAbs = !target.empty() && target[0] == '/';
  if (baseAbs != targAbs) return Fail(NewError(Sprintf("Rel: can't make %s relative to %s", target, base)));
  auto b = CleanParts(base);
  auto t = CleanParts(target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  // A base that keeps a ".." past the shared part cannot be climbed back from: from "../a" to "b",
  // common is 0 and b[0] is "..", so this fails.
  if (common < b.size() && b[common] == "..") {
    return Fail(NewError(Sprintf("Rel: can't make %s relative to %s", target, base)));
  }
  std::vector<std::string> out;
  // Each base element past the shared prefix becomes "..": from "/a/b/c" to "/a/d", common is 1,
  // giving "../../d".
  for (size_t i = common; i < b.size(); ++i) out.emplace_back("..");
  for (size_t i = common; i < t.size(); ++i) out.push_back(t[i]);
  if (out.empty()) return std::string(".");
  std::string s;
  for (size_t i = 0; i < out.size(); ++i) s += (i ? "/" : "") + out[i];
  return s;
}

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A path like "/x" has its only slash at 0, so its directory is the root.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::pair<std::string, Err> GetRelFilePath(std::string_view path) {
  auto wd = Getwd();
  // On failure the path comes back as given, together with the error, so callers can still show
  // it.
  if (!wd) return {std::string(path), wd.error()};
  auto rel = RelPath(*wd, path);
  if (!rel) return {std::string(path), rel.error()};
  return {*rel, {}};
}

}  // namespace qox::fsutil
