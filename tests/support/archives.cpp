/*
 * Builds test archives in memory with libarchive, reads member names back from a gzip-compressed
 * tar, and hashes data with SHA-256. Make is the one writer behind MakeTarGz and MakeZip. It picks
 * the format and filter, streams each entry into a string through the Append callback, and throws
 * std::runtime_error when opening or writing a header fails. MakeTarGzRepeated builds one plain
 * tar with Make, repeats that entry's blocks, and compresses the result through libarchive's raw
 * format.
 */
#include "tests/support/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace qox::testing {

namespace {

// Write callback: appends each block to the std::string given as client data and reports all n
// bytes as taken, so libarchive counts the whole block as written.
la_ssize_t Append(archive*, void* data, const void* buf, size_t n) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Tar is a pax tar without gzip, the starting point of MakeTarGzRepeated.
enum class Kind { TarGz, Zip, Tar };

std::string Make(const std::vector<ArchiveEntry>& entries, Kind kind) {
  std::string out;
  archive* a = archive_write_new();
  if (kind == Kind::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    if (kind == Kind::TarGz) archive_write_add_filter_gzip(a);
  }
  // With no padding of the last block, the tar stream ends exactly with its end marker, which
  // MakeTarGzRepeated cuts off by size. Default block padding would put extra zero bytes after the
  // marker.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, Append, nullptr) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    // Every entry gets the same fixed modification time rather than the clock's.
    archive_entry_set_mtime(en, 1700000000, 0);
    switch (e.type) {
      case ArchiveEntry::Type::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Type::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case ArchiveEntry::Type::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
      case ArchiveEntry::Type::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.content.c_str());
        break;
      case ArchiveEntry::Type::CharDevice:
        archive_entry_set_filetype(en, AE_IFCHR);
        archive_entry_set_rdev(en, 0x0103);
        break;
      case ArchiveEntry::Type::Sparse:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.size));
        // The hole is everything before the data. Size 1000 with 10 bytes of content gives one
        // data stretch at offset 990, length 10, so size must be at least the content's length.
        archive_entry_sparse_add_entry(en, static_cast<la_int64_t>(e.size - e.content.size()),
                                       static_cast<la_int64_t>(e.content.size()));
        break;
    }
    archive_entry_set_perm(en, e.mode);
    if (archive_write_header(a, en) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // Only files and sparse files carry data, and empty content writes nothing.
    if ((e.type == ArchiveEntry::Type::File || e.type == ArchiveEntry::Type::Sparse) && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string MakeTarGz(const std::vector<ArchiveEntry>& entries) { return Make(entries, Kind::TarGz); }
std::string MakeZip(const std::vector<ArchiveEntry>& entries) { return Make(entries, Kind::Zip); }

std::string MakeTarGzRepeated(const ArchiveEntry& entry, size_t count) {
  std::string tar = Make({entry}, Kind::Tar);
  const std::string end(1024, '\0');
  // A tar ends with two 512-byte zero blocks (1024 bytes), and dropping them leaves just the
  // entry's header and padded data. For a short name and 5 bytes of content that is 1024 bytes, so
  // count 3 gives 3072 bytes of entries plus one end marker, 4096 in all.
  std::string one = tar.substr(0, tar.size() - end.size());
  std::string body;
  body.reserve(one.size() * count + end.size());
  for (size_t i = 0; i < count; ++i) body += one;
  body += end;
  // The tar stream as it is, gzip-compressed.
  std::string out;
  archive* a = archive_write_new();
  // The raw format with one regular entry passes body through unchanged as the gzip payload, so
  // the result is the hand-built tar.
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  if (archive_write_open(a, &out, nullptr, Append, nullptr) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_entry* en = archive_entry_new();
  archive_entry_set_filetype(en, AE_IFREG);
  archive_write_header(a, en);
  archive_write_data(a, body.data(), body.size());
  archive_entry_free(en);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<std::string> TarGzNames(const std::string& tgz) {
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, tgz.data(), tgz.size()) == ARCHIVE_OK) {
    // Reading stops at the first header that is not ARCHIVE_OK, so a damaged tail still yields the
    // names read before it.
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.emplace_back(archive_entry_pathname(e));
  }
  archive_read_free(a);
  return names;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[32];
  unsigned int n = 0;
  // For SHA-256, n comes back as 32, so the hex string has 64 characters, high nibble first.
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[md[i] >> 4];
    s += digits[md[i] & 15];
  }
  return s;
}

}  // namespace qox::testing
