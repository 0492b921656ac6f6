/*
 * Reads tar archives (optionally gzip-compressed) or seekable zip archives through libarchive,
 * from a file descriptor or a memory buffer, one entry at a time, with limits on the entry count
 * and the unpacked size. Open connects libarchive's read, skip and seek callbacks to an FdSource
 * that reads with pread at its own offset, so the descriptor's file position is never used.
 * Callers loop over Next, then call CopyTo or ReadAll for the current entry's data. Every data
 * read goes through Impl::Data, which counts bytes against the limit.
 */
#include "pkg/tarutil/reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "pkg/fsutil/write.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::tarutil {

// The bytes of a descriptor read with pread, for libarchive's callbacks.
// Outside the anonymous namespace: a reader's state holds one.
struct FdSource {
  static constexpr size_t kBlock = 64 * 1024;
  int fd = -1;
  int64_t size = 0;
  int64_t pos = 0;
  std::array<char, kBlock> buf{};
};

namespace {

// Returns up to one block from the tracked offset and retries only on EINTR. A result of 0 at the
// end of the file tells libarchive there is no more data; any other error is recorded on the
// archive with its errno text, and -1 is returned.
la_ssize_t FdRead(archive* a, void* data, const void** out) {
  auto* s = static_cast<FdSource*>(data);
  for (;;) {
    ssize_t n = ::pread(s->fd, s->buf.data(), s->buf.size(), s->pos);
    if (n >= 0) {
      s->pos += n;
      *out = s->buf.data();
      return n;
    }
    if (errno != EINTR) {
      archive_set_error(a, errno, "read: %s", ErrnoText(errno).c_str());
      return -1;
    }
  }
}

// Clamps the skip to the bytes left before the end, or to zero if pos is already past it, and
// returns how far it moved; with size 100, pos 90 and a request of 50 it moves 10.
la_int64_t FdSkip(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<FdSource*>(data);
  la_int64_t n = std::max<la_int64_t>(0, std::min<la_int64_t>(request, s->size - s->pos));
  s->pos += n;
  return n;
}

// Any whence other than SEEK_SET and SEEK_CUR counts from the end. A negative target returns
// ARCHIVE_FATAL and leaves pos unchanged.
la_int64_t FdSeek(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<FdSource*>(data);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
  if (base + offset < 0) return ARCHIVE_FATAL;
  s->pos = base + offset;
  return s->pos;
}

// The hardlink test comes first, so an entry naming a link target is reported as Hardlink whatever
// file type it also carries.
Entry::Type TypeOf(archive_entry* e) {
  if (archive_entry_hardlink(e)) return Entry::Type::Hardlink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return Entry::Type::File;
    case AE_IFDIR: return Entry::Type::Dir;
    case AE_IFLNK: return Entry::Type::Symlink;
    case AE_IFCHR: return Entry::Type::CharDevice;
    case AE_IFBLK: return Entry::Type::BlockDevice;
    case AE_IFIFO: return Entry::Type::Fifo;
    default: return Entry::Type::Other;
  }
}

}  // namespace

// Maps each type to its tar typeflag character, from '0' for a regular file to '6' for a FIFO;
// Other gives 0, not a character.
int Entry::TypeFlag() const {
  switch (type) {
    case Type::File: return '0';
    case Type::Hardlink: return '1';
    case Type::Symlink: return '2';
    case Type::CharDevice: return '3';
    case Type::BlockDevice: return '4';
    case Type::Dir: return '5';
    case Type::Fifo: return '6';
    default: return 0;
  }
}

Err UnpackTooLargeError(uint64_t limit) {
  return Errorf("the archive unpacks to more than the size limit of %d bytes (set %s to change it)", limit,
                fetch::kMaxDownloadSizeVariable);
}

// declared and read are separate budgets against the same limits.bytes. declared sums header sizes
// as entries are listed, while read sums the bytes actually extracted, so an archive whose headers
// understate its sizes is still stopped by read.
struct Reader::Impl {
  archive* a = archive_read_new();
  FdSource source;
  Limits limits;
  uint64_t entries = 0;
  uint64_t declared = 0;  // the sizes the headers gave
  uint64_t read = 0;      // the bytes read out
  std::string name;       // the current entry's
  bool current = false;

  ~Impl() { archive_read_free(a); }

  // Prefers libarchive's own message, and uses fallback when that message is missing or empty.
  Err Error(const char* fallback) const {
    const char* s = archive_error_string(a);
    return NewError(s && *s ? s : fallback);
  }

  // Zip uses libarchive's seekable zip reader; any other format enables tar with the gzip filter.
  void Support(Format format) {
    if (format == Format::Zip) {
      archive_read_support_format_zip_seekable(a);
    } else {
      archive_read_support_filter_gzip(a);
      archive_read_support_format_tar(a);
    }
  }

  // Up to n bytes of the current entry into buf; 0 at its end.
  Result<size_t> Data(char* buf, size_t n) {
    if (!current) return Fail(NewError("no current archive entry"));
    la_ssize_t got = archive_read_data(a, buf, n);
    if (got < 0) return Fail(Error("unable to read an archive entry"));
    // Written as got > limit - read rather than read + got > limit, so the sum cannot overflow;
    // read never passes limits.bytes, so the subtraction does not wrap. With limit 100 and read
    // 90, 10 bytes pass and 11 fail.
    if (static_cast<uint64_t>(got) > limits.bytes - read) return Fail(UnpackTooLargeError(limits.bytes));
    read += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::~Reader() = default;

// The caller keeps ownership of fd, which must stay open while the Reader is used. Its size is
// taken once from fstat, and FdSkip and end-relative seeks use that value.
Result<std::unique_ptr<Reader>> Reader::Open(int fd, Format format, Limits limits) {
  auto impl = std::make_unique<Impl>();
  if (!impl->a) return Fail(NewError("unable to allocate an archive reader"));
  impl->limits = limits;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(NewError("stat: " + ErrnoText(errno)));
  impl->source.fd = fd;
  impl->source.size = st.st_size;
  impl->Support(format);
  archive* a = impl->a;
  archive_read_set_read_callback(a, FdRead);
  archive_read_set_skip_callback(a, FdSkip);
  archive_read_set_seek_callback(a, FdSeek);
  // The callback data points into impl, which lives on the heap and moves into the Reader as a
  // pointer, so the address stays valid for the Reader's lifetime.
  archive_read_set_callback_data(a, &impl->source);
  if (archive_read_open1(a) != ARCHIVE_OK) return Fail(impl->Error("unable to open the archive"));
  return std::unique_ptr<Reader>(new Reader(std::move(impl)));
}

Result<std::unique_ptr<Reader>> Reader::OpenMemory(std::string_view data, Format format, Limits limits) {
  auto impl = std::make_unique<Impl>();
  if (!impl->a) return Fail(NewError("unable to allocate an archive reader"));
  impl->limits = limits;
  impl->Support(format);
  if (archive_read_open_memory(impl->a, data.data(), data.size()) != ARCHIVE_OK) {
    return Fail(impl->Error("unable to open the archive"));
  }
  return std::unique_ptr<Reader>(new Reader(std::move(impl)));
}

Result<std::optional<Entry>> Reader::Next() {
  Impl& r = *impl_;
  // Clearing current first means that after a failed or final call there is no entry to read, and
  // Data refuses with "no current archive entry".
  r.current = false;
  // A run being ended reads no further: whatever the caller makes of each
  // entry stops with it.
  if (process::Interrupted()) return Fail(Errorf("unable to read the archive: %s", ErrnoText(EINTR)));
  archive_entry* e = nullptr;
  int st = archive_read_next_header(r.a, &e);
  if (st == ARCHIVE_EOF) return std::optional<Entry>();
  if (st != ARCHIVE_OK && st != ARCHIVE_WARN) return Fail(r.Error("unable to read the archive"));
  // The count is raised before the comparison, so exactly limits.entries entries pass and the next
  // one fails.
  if (++r.entries > r.limits.entries) return Fail(Errorf("the archive holds more than %d entries", r.limits.entries));
  Entry out;
  const char* name = archive_entry_pathname(e);
  out.name = name ? name : "";
  out.type = TypeOf(e);
  out.perm = archive_entry_perm(e) & 07777;
  // A size is counted only when the header sets one, and a negative size counts as 0; the
  // overflow-free comparison matches the one in Data.
  if (archive_entry_size_is_set(e)) {
    uint64_t size = static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
    if (size > r.limits.bytes - r.declared) return Fail(UnpackTooLargeError(r.limits.bytes));
    r.declared += size;
    out.size = size;
  }
  r.name = out.name;
  r.current = true;
  return std::optional<Entry>(std::move(out));
}

// Streams the current entry in blocks until Data returns 0, writing each block in full to fd; path
// is used only in error messages.
Err Reader::CopyTo(int fd, const std::string& path) {
  std::array<char, FdSource::kBlock> buf{};
  for (;;) {
    auto n = impl_->Data(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return nullptr;
    if (Err e = fsutil::WriteAll(fd, buf.data(), *n, path)) return e;
  }
}

Result<std::string> Reader::ReadAll(uint64_t max) {
  std::string out;
  std::array<char, FdSource::kBlock> buf{};
  for (;;) {
    auto n = impl_->Data(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    // Fails once the data read so far would pass max, so an entry of exactly max bytes is
    // accepted; the unpack limit in Data still applies as well.
    if (*n > max - out.size()) return Fail(Errorf("%q is larger than %d bytes", impl_->name, max));
    out.append(buf.data(), *n);
  }
}

}  // namespace qox::tarutil
