// Writing a set of generated files under a base directory (scaffolds, connector
// files, upgraded contexts).
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"

namespace qox::fsutil {

// One file to write: Path is relative to the base directory given to
// WriteFiles; Writer produces the content.
struct File {
  std::string Path;
  std::function<Err(std::ostream&)> Writer;
};

// Writes each file in order under base, creating missing directories (0755)
// and logging "Created directory %q" and "Created file %q" at info. Each file
// is written atomically (a new file gets fileMode less the umask, an existing
// one keeps its mode; inside a StagedWriter::Scope each is staged). Stops at
// the first failure; files written before it stay. A Path that is absolute
// or climbs out of base is refused before anything of that file is created.
Err WriteFiles(const std::vector<File>& files, const std::filesystem::path& base, const log::Logger& logger,
               unsigned fileMode = 0644);

// Creates dir and every missing parent with the given mode.
Err MkdirAll(const std::filesystem::path& dir, unsigned mode = 0755);

// Takes group and other permissions away from an existing path: when it
// has any, its mode becomes mode. A missing path is left missing.
void NarrowMode(const std::filesystem::path& path, unsigned mode);

// Creates dir, which must not exist, with every missing parent: dir itself
// exclusively, so that one made meanwhile by someone else is not taken for
// this run's ("mkdir DIR: file exists").
Err MakeDir(const std::filesystem::path& dir, unsigned mode = 0755);

}  // namespace qox::fsutil
