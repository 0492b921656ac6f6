// Archives made in memory for tests (libarchive): gzip-compressed tar and
// zip, with files, directories, links and devices as the test lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qox::testing {

struct ArchiveEntry {
  // Sparse (tar only): a file of `size` bytes whose one stretch of data,
  // `content`, ends it; the rest is a hole that takes no room in the archive.
  enum class Type { File, Dir, Symlink, Hardlink, CharDevice, Sparse };
  std::string name;
  std::string content;  // files; the target of links
  unsigned mode = 0644;
  Type type = Type::File;
  uint64_t size = 0;  // sparse files
};

std::string MakeTarGz(const std::vector<ArchiveEntry>& entries);
std::string MakeZip(const std::vector<ArchiveEntry>& entries);
// A gzip-compressed tar holding entry count times over (quick to make for
// many entries).
std::string MakeTarGzRepeated(const ArchiveEntry& entry, size_t count);
// The names of the members of a gzip-compressed tar, in order; empty when it
// cannot be read.
std::vector<std::string> TarGzNames(const std::string& tgz);
// The lower-case hexadecimal SHA-256 of data.
std::string Sha256Hex(const std::string& data);

}  // namespace qox::testing
