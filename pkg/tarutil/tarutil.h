// Gzip-compressed tar archives held in memory: Create packs files given with
// their contents, Unpack reads the regular files of an archive (within the
// download limits; reader.h reads an archive entry by entry from a file).
//
//   auto archive = tarutil::Create(files);    // archive->Data, archive->Size
//   auto files = tarutil::Unpack(bytes);      // regular files in archive order
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::tarutil {

// What the file system says of a file: base name, size, permission bits,
// modification time, whether it is a directory.
struct FileInfo {
  std::string Name;
  int64_t Size = 0;
  unsigned Mode = 0644;
  std::chrono::system_clock::time_point ModTime;
  bool IsDir = false;
};

// One archive member.
struct File {
  std::string Path;               // the member's path inside the archive
  std::optional<FileInfo> Header;  // none for members read from an archive
  std::string Content;
};

struct Archive {
  int64_t Size = 0;  // bytes, end blocks and gzip framing included
  std::string Data;
};

// Packs the files in order: each member's header comes from its FileInfo
// (a regular file of mode 0644 and the current time when it has none) with
// the name Path and the size of Content; a directory member has no content.
Result<Archive> Create(const std::vector<File>& files);

// The regular files of a gzip-compressed tar archive, in archive order.
// Directories are skipped; any other member (link, device, ...) fails with
// "Unknown file type for file %s". The entries and their sizes are bounded
// as Reader bounds them, with the download size limit.
Result<std::vector<File>> Unpack(std::string_view data);

}  // namespace qox::tarutil
