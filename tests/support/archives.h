// Archives made in memory for tests (libarchive): gzip-compressed tar and
// zip, with files, directories, links and devices as the test lists them.
#pragma once

#include <string>
#include <vector>

namespace qox::testing {

struct ArchiveEntry {
  enum class Type { File, Dir, Symlink, Hardlink, CharDevice };
  std::string name;
  std::string content;  // files; the target of links
  unsigned mode = 0644;
  Type type = Type::File;
};

std::string MakeTarGz(const std::vector<ArchiveEntry>& entries);
std::string MakeZip(const std::vector<ArchiveEntry>& entries);
// The names of the members of a gzip-compressed tar, in order; empty when it
// cannot be read.
std::vector<std::string> TarGzNames(const std::string& tgz);
// The lower-case hexadecimal SHA-256 of data.
std::string Sha256Hex(const std::string& data);

}  // namespace qox::testing
