// The one way a user's file is rewritten: the content is complete in memory,
// goes to a temporary file in the target's directory, is flushed to disk and
// renamed over the target. A failure at any step leaves the old file as it
// was and removes the temporary file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::utils {

// Writes data to path atomically. An existing file keeps its permission bits;
// a new file gets newMode (less the process umask). When path is a symbolic
// link, the file it points to is replaced and the link stays. The directory
// must exist. An existing file that we may not write by its permission bits
// (for root: a file of another user, or one without the owner's write bit)
// is left alone: "open PATH: permission denied".
Err WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t newMode = 0644);

// Same, with the content produced by a writer into memory first; the writer's
// error is returned as is and nothing is written.
Err WriteFileAtomicWith(const std::filesystem::path& path, const std::function<Err(std::ostream&)>& writer,
                        mode_t newMode = 0644);

}  // namespace qox::utils
