// Lexical path helpers: paths cleaned and joined as text, without touching
// the disk.
#pragma once

#include <string>

namespace qox::fsutil {

// Lexical clean of one path: "." elements and doubled separators dropped,
// ".." resolved against the element before it (kept at the start of a
// relative path, dropped at the root); "" gives ".".
std::string CleanPath(const std::string& path);

// Lexical join: base and rel joined with "/" and cleaned. An absolute rel does
// not replace base.
std::string JoinClean(const std::string& base, const std::string& rel);

}  // namespace qox::fsutil
