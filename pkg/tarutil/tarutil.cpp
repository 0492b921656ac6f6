/*
 * Builds and unpacks gzip-compressed tar archives in memory with libarchive. Create streams each
 * member's header and content through a writer whose output callback appends to a local string;
 * that string is complete only after the writer is closed. Unpack checks the gzip framing itself,
 * then hands the bytes to Reader under the download size limit. It keeps regular files, skips
 * directories and fails on any other entry type.
 */
#include "pkg/tarutil/tarutil.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <array>
#include <memory>

#include "pkg/printf/printf.h"
#include "pkg/tarutil/reader.h"

namespace qox::tarutil {

namespace {

// Uses libarchive's message for the last failure on a, or fallback when libarchive gives none or
// an empty one.
Err ArchiveErr(archive* a, const char* fallback) {
  const char* s = archive_error_string(a);
  return NewError(s && *s ? s : fallback);
}

// Frees the writer on every return from Create, including the early failure paths.
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The libarchive write callback takes all n bytes into the std::string passed as client data and
// reports n written, so the writer never sees a short write.
la_ssize_t AppendTo(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

Result<Archive> Create(const std::vector<File>& files) {
  std::string data;
  std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
  if (!a) return Fail(NewError("unable to allocate an archive writer"));
  // No time stamp in the gzip header: the same members give the same bytes.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &data, nullptr, AppendTo, nullptr) != ARCHIVE_OK) {
    // Reached when any setup call fails. pax_restricted adds extended headers only for members
    // that need them, such as a path longer than ustar's 100-byte field. bytes_in_last_block 1
    // stops the last block from being padded out.
    return Fail(ArchiveErr(a.get(), "unable to start the archive"));
  }
  for (const File& f : files) {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    // A member without a FileInfo gets a default one: mode 0644, not a directory, stamped now.
    // Name and Size of a FileInfo are never read; the size always comes from Content.
    FileInfo info = f.Header.value_or(FileInfo{.ModTime = std::chrono::system_clock::now()});
    archive_entry_set_pathname(e.get(), f.Path.c_str());
    archive_entry_set_filetype(e.get(), info.IsDir ? AE_IFDIR : AE_IFREG);
    // Only the permission and special bits reach the header; the file or directory type comes from
    // IsDir alone.
    archive_entry_set_perm(e.get(), info.Mode & 07777);
    archive_entry_set_size(e.get(), info.IsDir ? 0 : static_cast<la_int64_t>(f.Content.size()));
    auto since = info.ModTime.time_since_epoch();
    // The time is split into whole seconds plus the nanosecond remainder; for example, 1.25 s
    // after the epoch gives 1 and 250000000.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    archive_entry_set_mtime(e.get(), secs.count(),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()));
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return Fail(ArchiveErr(a.get(), "unable to write a header"));
    // A directory's Content is not written even if set, which matches its header size of 0. Empty
    // files need no data call.
    if (!info.IsDir && !f.Content.empty()) {
      la_ssize_t n = archive_write_data(a.get(), f.Content.data(), f.Content.size());
      if (n < 0 || static_cast<size_t>(n) != f.Content.size()) {
        return Fail(ArchiveErr(a.get(), "unable to write a member's content"));
      }
    }
  }
  // Closing writes the end blocks and the gzip trailer through AppendTo, so data is complete only
  // after this call.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return Fail(ArchiveErr(a.get(), "unable to finish the archive"));
  Archive out;
  // Size is read before data is moved from.
  out.Size = static_cast<int64_t>(data.size());
  out.Data = std::move(data);
  return out;
}

Result<std::vector<File>> Unpack(std::string_view data) {
  // Only gzip streams are taken (libarchive would also read a bare tar).
  if (data.size() < 10 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b) {
    return Fail(NewError(data.size() < 10 ? "unexpected EOF" : "gzip: invalid header"));
  }
  // The same download size limit bounds the sum of all entries and, through ReadAll, each single
  // file.
  auto limits = fetch::DownloadLimits();
  if (!limits) return Fail(limits.error());
  auto r = Reader::OpenMemory(data, Format::TarGz, {.bytes = limits->size});
  if (!r) return Fail(r.error());
  std::vector<File> files;
  for (;;) {
    auto e = (*r)->Next();
    if (!e) return Fail(e.error());
    if (!*e) return files;
    if ((*e)->type == Entry::Type::Dir) continue;
    // Any link, device or other type ends the whole unpack, and files gathered before it are
    // dropped.
    if ((*e)->type != Entry::Type::File) return Fail(Errorf("Unknown file type for file %s", (*e)->name));
    auto content = (*r)->ReadAll(limits->size);
    if (!content) return Fail(content.error());
    files.push_back(File{.Path = std::move((*e)->name), .Header = std::nullopt, .Content = std::move(*content)});
  }
}

}  // namespace qox::tarutil
