// Lexical path helpers: paths cleaned, joined and made relative as text,
// without touching the disk (the working directory aside).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// Lexical clean of one path: "." elements and doubled separators dropped,
// ".." resolved against the element before it (kept at the start of a
// relative path, dropped at the root); "" gives ".".
std::string CleanPath(const std::string& path);

// Lexical join: base and rel joined with "/" and cleaned. An absolute rel does
// not replace base.
std::string JoinClean(const std::string& base, const std::string& rel);

// Lexical relative path from base to target, both absolute or both relative:
// "Rel: can't make TARGET relative to BASE" otherwise, or when base climbs
// above what target shares with it.
Result<std::string> RelPath(std::string_view base, std::string_view target);

// The path relative to the working directory, worked out lexically. When
// that cannot be done (no working directory, a relative path) the path comes
// back unchanged together with the reason; messages use it as it comes.
std::pair<std::string, Err> GetRelFilePath(std::string_view path);

// The directory part of a path as text: what stands before its last "/"
// ("/" for a file at the root, "." for a bare name); not cleaned.
std::string DirOf(const std::string& path);

// GetRelFilePath's path alone.
inline std::string RelativeToWorkingDir(std::string_view path) { return GetRelFilePath(path).first; }

}  // namespace qox::fsutil
