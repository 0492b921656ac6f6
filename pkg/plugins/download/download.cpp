/*
 * Fetches a plugin archive through a Fetcher and streams each chunk into both an unnamed
 * fetch::File and a SHA-256 Verifier. Once the digest matches, it unpacks the archive according to
 * its sniffed content type. Downloader::Get sets the order: read the limits, download into
 * targetDir's parent, call the optional unpacking callback, then run extractArchive on the
 * archive's descriptor. extractArchive reads the first 512 bytes with pread and hands off to the
 * zip, tar.gz or single-file extractor. Each extractor checks names with suspiciousPath, masks
 * modes to 0777 and creates files through CreateNoFollow, and every level wraps errors with E and
 * its op so the chain of ops records the path taken.
 */
#include "pkg/plugins/download/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/write.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/printf/printf.h"
#include "pkg/tarutil/reader.h"

namespace qox::plugins::download {

using interror::E;

namespace {

// Only reached for modes that already failed S_ISREG, so the fallback text covers the remaining
// file types.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

// Ignores the address passed to Get and reads the path given at construction. It has no size check
// of its own, so any limit comes from the sink, which in download appends to a fetch::File capped
// at limits.size.
class fileFetcher final : public Fetcher {
 public:
  explicit fileFetcher(std::string f) : f_(std::move(f)) {}
  Err Get(const std::string&, const fetch::Limits&, const httpclient::BodySink& write) override {
    const char* op = "download.fileFetcher.Get";
    // Open, stat and file-type failures share one wrapper, so every message names the file and
    // then the cause.
    auto fail = [&](Err why) { return E(op, Errorf("failed to open archive file %q for reading: %w", f_, why)); };
    // Non-blocking: a named pipe is refused, not waited on.
    int fd = ::open(f_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(PathErr("open", f_, errno));
    // Closes the descriptor on every return after a successful open, including when the sink
    // returns an error.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(PathErr("stat", f_, errno));
    // The type is checked on the descriptor that is read, not by path, so the file checked is the
    // file read.
    if (!S_ISREG(st.st_mode)) return fail(NewError(Sprintf("not a regular file (%s)", FileKind(st.st_mode))));
    std::array<char, 64 * 1024> buf{};
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      // An interrupted read is retried; a zero-byte read is end of file and counts as success.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return E(op, Errorf("could not read archive: %w", PathErr("read", f_, errno)));
      if (n == 0) return nullptr;
      // The sink's error is returned unwrapped, so download can see it is its own append failure
      // through writeErr.
      if (Err e = write(std::string_view(buf.data(), static_cast<size_t>(n)))) return e;
    }
  }

 private:
  std::string f_;
};

// Feeds every Write into one OpenSSL SHA-256 context set up in the constructor and freed in the
// destructor; Verify finalizes that context and compares the result with the expected 32 bytes.
class sha256Verifier final : public Verifier {
 public:
  explicit sha256Verifier(std::array<unsigned char, 32> want) : want_(want), ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  }
  ~sha256Verifier() override { EVP_MD_CTX_free(ctx_); }
  void Write(std::string_view bytes) override { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  Err Verify() override {
    std::array<unsigned char, 32> got{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, got.data(), &n);
    if (got == want_) return nullptr;
    return E("download.sha256Verifier.Verify", Errorf("checksum does not match, want: %s, got %s", Hex(want_), Hex(got)));
  }

 private:
  // Two lower-case digits per byte, high nibble first, so 0xAB becomes "ab" and 32 bytes become 64
  // characters.
  static std::string Hex(const std::array<unsigned char, 32>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
    return s;
  }
  std::array<unsigned char, 32> want_;
  EVP_MD_CTX* ctx_;
};

// Accepts either case, so 'F' and 'f' both give 15; any other character, such as 'g', gives -1,
// which callers treat as a bad escape or a bad digest.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- unpacking

Err CloseFd(int fd, const std::string& path) {
  // A failed close is reported as a path error instead of being dropped.
  if (::close(fd) != 0) return PathErr("close", path, errno);
  return nullptr;
}

// The target of an accepted entry name.
std::string Target(const std::string& dir, const std::string& name) { return fsutil::JoinClean(dir, name); }

// Creates the file at path, never through a link, and copies the reader's
// current entry into it; the creation's and the copy's failures apart.
struct Copied {
  // create is set only when the file could not be made; copy holds the copy error or, if the copy
  // succeeded, the close error.
  Err create, copy;
};
Copied CopyEntryTo(tarutil::Reader& r, const std::string& path, unsigned mode) {
  auto fd = fsutil::CreateNoFollow(path, mode);
  if (!fd) return {fd.error(), nullptr};
  Err err = r.CopyTo(*fd, path);
  Err closeErr = CloseFd(*fd, path);
  // The descriptor is closed on both paths, and the copy error takes precedence over the close
  // error.
  return {nullptr, err ? err : closeErr};
}

// Only directory entries call MkdirAll here, so a file's parent must already have been created by
// an earlier directory entry; "a/b.txt" without "a/" fails with no such file or directory.
Err extractZIP(const std::string& targetDir, int fd, const fetch::Limits& limits) {
  const char* op = "download.extractZIP";
  // The reader is given limits.size as the cap on what the entries add up to.
  auto r = tarutil::Reader::Open(fd, tarutil::Format::Zip, {.bytes = limits.size});
  if (!r) return E(op, r.error());
  for (;;) {
    auto e = (*r)->Next();
    if (!e) return E(op, e.error());
    // An empty optional from Next marks the end of the archive.
    if (!*e) return nullptr;
    const tarutil::Entry& entry = **e;
    if (Err err = suspiciousPath(entry.name)) return E(op, err);
    std::string path = Target(targetDir, entry.name);
    // Drops setuid, setgid and sticky bits, so 04755 becomes 0755.
    unsigned mode = entry.perm & 0777;
    if (entry.type == tarutil::Entry::Type::Dir) {
      if (Err err = fsutil::MkdirAll(path, mode)) return E(op, Errorf("can't create directory tree: %w", err));
      continue;
    }
    if (entry.type != tarutil::Entry::Type::File) {
      return E(op, Errorf("refusing to unpack archive with entry %q that is neither a file nor a directory", entry.name));
    }
    auto [createErr, copyErr] = CopyEntryTo(**r, path, mode);
    if (createErr) return E(op, Errorf("can't create file in zip destination dir: %w", createErr));
    if (copyErr) return E(op, Errorf("can't copy content to zip destination file: %w", copyErr));
  }
}

// Unlike the zip path, each file entry creates its own parent directories with mode 0755, so
// archives without directory entries still unpack.
Err extractTARGZ(const std::string& targetDir, int fd, const fetch::Limits& limits) {
  const char* op = "download.extractTARGZ";
  // The gzip header (magic, method, flags, time, extra flags, system).
  struct stat st {};
  // A file shorter than 10 bytes cannot hold a gzip header, so it is refused before the reader is
  // opened.
  if (::fstat(fd, &st) != 0 || st.st_size < 10) {
    return E(op, Errorf("failed to create gzip reader: %w", NewError("unexpected EOF")));
  }
  auto r = tarutil::Reader::Open(fd, tarutil::Format::TarGz, {.bytes = limits.size});
  if (!r) return E(op, Errorf("tar extraction error: %w", r.error()));
  for (;;) {
    auto e = (*r)->Next();
    if (!e) return E(op, Errorf("tar extraction error: %w", e.error()));
    if (!*e) return nullptr;
    const tarutil::Entry& entry = **e;
    // The pax global header entry carries metadata, not a file, and is skipped before the name
    // check.
    if (entry.name == "pax_global_header") continue;
    if (Err err = suspiciousPath(entry.name)) return E(op, err);
    std::string path = Target(targetDir, entry.name);
    unsigned mode = entry.perm & 0777;
    if (entry.type == tarutil::Entry::Type::File) {
      // Appending "/.." and cleaning gives the parent directory, for example staging/a/b.txt
      // becomes staging/a.
      if (Err err = fsutil::MkdirAll(fsutil::CleanPath(path + "/.."), 0755)) {
        return E(op, Errorf("failed to create directory for tar: %w", err));
      }
      auto [createErr, copyErr] = CopyEntryTo(**r, path, mode);
      if (createErr) return E(op, Errorf("failed to create file %q: %w", path, createErr));
      if (copyErr) return E(op, Errorf("failed to copy %q from tar into file: %w", entry.name, copyErr));
    } else if (entry.type == tarutil::Entry::Type::Dir) {
      if (Err err = fsutil::MkdirAll(path, mode)) return E(op, Errorf("failed to create directory from tar: %w", err));
    } else {
      // Links, hard links and devices end here; entries written before this one stay on disk.
      return E(op, Errorf("unable to handle file type %d for %q in tar", entry.TypeFlag(), entry.name));
    }
  }
}

// Copies the whole archive as one file with mode 0777 before the umask. pread from offset 0 makes
// the descriptor's current offset irrelevant, and the archive was appended to before this point.
Err extractOctetStream(const std::string& targetDir, const std::string& name, int in, const fetch::Limits& limits) {
  const char* op = "download.extractOctetStream";
  if (Err err = fsutil::MkdirAll(targetDir, 0755)) return E(op, Errorf("failed to create directory for tar: %w", err));
  std::string path = Target(targetDir, name);
  auto fd = fsutil::CreateNoFollow(path, 0777);
  if (!fd) return E(op, Errorf("failed to create file %q: %w", path, fd.error()));
  Err err;
  std::array<char, 64 * 1024> buf{};
  // The loop ends on the first error or at end of file; an interrupted pread is retried without
  // moving pos.
  for (off_t pos = 0; !err;) {
    ssize_t n = ::pread(in, buf.data(), buf.size(), pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = PathErr("read", "archive", errno);
    } else if (n == 0) {
      break;
    } else if (static_cast<uint64_t>(pos) + static_cast<uint64_t>(n) > limits.size) {
      err = tarutil::UnpackTooLargeError(limits.size);
    } else {
      err = fsutil::WriteAll(*fd, buf.data(), static_cast<size_t>(n), path);
      pos += n;
    }
  }
  // The file is closed even after an error, and the close error is reported only when the copy
  // itself succeeded.
  Err closeErr = CloseFd(*fd, path);
  if (!err) err = closeErr;
  if (err) return E(op, Errorf("failed to copy %q into file: %w", name, err));
  return nullptr;
}

}  // namespace

std::unique_ptr<Fetcher> NewFileFetcher(std::string path) { return std::make_unique<fileFetcher>(std::move(path)); }

Result<URI> ParseURI(const std::string& uri) {
  auto bad = [&](const std::string& why) { return Fail(Errorf("parse %q: %s", uri, why)); };
  for (char c : uri) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return bad("net/url: invalid control character in URL");
  }
  URI out;
  size_t i = 0;
  if (!uri.empty() && std::isalpha(static_cast<unsigned char>(uri[0]))) {
    size_t j = 1;
    while (j < uri.size() && (std::isalnum(static_cast<unsigned char>(uri[j])) || uri[j] == '+' || uri[j] == '-' || uri[j] == '.')) ++j;
    // If no ':' ends the scheme-like prefix, i stays 0 and the whole string is read as a path.
    if (j < uri.size() && uri[j] == ':') {
      out.Scheme = uri.substr(0, j);
      for (char& c : out.Scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      i = j + 1;
    }
  } else if (!uri.empty() && uri[0] == ':') {
    return bad("missing protocol scheme");
  }
  std::string rest = uri.substr(i);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  for (size_t k = 0; k < rest.size(); ++k) {
    if (rest[k] != '%') {
      out.Path += rest[k];
      continue;
    }
    // Both hex digits must be present, so a "%" or "%z" at the end gives -1 and fails.
    int hi = k + 2 < rest.size() ? HexValue(rest[k + 1]) : -1, lo = k + 2 < rest.size() ? HexValue(rest[k + 2]) : -1;
    if (hi < 0 || lo < 0) return bad(Sprintf("invalid URL escape %q", rest.substr(k, 3)));
    // The decoded byte can be any value, '/' included, because it is appended without further
    // checks.
    out.Path += static_cast<char>(hi * 16 + lo);
    k += 2;
  }
  return out;
}

Err HTTPFetcher::Get(const std::string& uri, const fetch::Limits& limits, const httpclient::BodySink& write) {
  const char* op = "download.HTTPFetcher.Get";
  auto parsed = ParseURI(uri);
  // The scheme is checked only when the address parsed; otherwise the address goes to fetch::Get
  // as it is.
  if (parsed && parsed->Scheme != "http" && parsed->Scheme != "https") {
    return E(op, Errorf("failed to download %q: %w", uri, NewError(Sprintf("unsupported protocol scheme %q", parsed->Scheme))));
  }
  auto resp = fetch::Get(fetch::PlainClient(), uri, ctx_, limits, write);
  // Transport failures are tagged Kind::Network so callers can tell them apart from checksum or
  // unpacking errors.
  if (!resp) return E(op, interror::Kind::Network, Errorf("failed to download %q: %w", uri, resp.error()));
  // Another status keeps its (bounded) body: it goes to the checksum too.
  if (resp->status < 200 || resp->status >= 300) return write(resp->body);
  return nullptr;
}

// Needs exactly 64 hex digits in either case; byte i comes from characters 2i and 2i+1, so a
// leading "ab" gives 0xab.
Result<std::unique_ptr<Verifier>> NewSha256Verifier(std::string_view hexDigest) {
  std::array<unsigned char, 32> want{};
  if (hexDigest.size() != 64) return Fail(Errorf("invalid sha256 digest %q", hexDigest));
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(hexDigest[2 * i]), lo = HexValue(hexDigest[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Errorf("invalid sha256 digest %q", hexDigest));
    want[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return std::make_unique<sha256Verifier>(want);
}

// The write callback appends first and only then feeds the verifier, so the digest covers exactly
// the bytes stored.
Result<fetch::File> download(const std::string& uri, Verifier& verifier, Fetcher& fetcher, const std::string& dir,
                             const fetch::Limits& limits) {
  const char* op = "download.download";
  auto file = fetch::File::Create(dir, limits.size);
  if (!file) return Fail(E(op, Errorf("failed to obtain plugin archive: %w", file.error())));
  Err writeErr;
  auto write = [&](std::string_view bytes) -> Err {
    // writeErr marks the failure as the file's own, for example the size cap, so it gets the
    // "could not read archive" message instead of the fetcher's.
    if (Err e = file->Append(bytes)) return writeErr = e;
    verifier.Write(bytes);
    return nullptr;
  };
  if (Err e = fetcher.Get(uri, limits, write)) {
    if (writeErr) return Fail(E(op, Errorf("could not read archive: %w", writeErr)));
    return Fail(E(op, Errorf("failed to obtain plugin archive: %w", e)));
  }
  // The digest is checked only after the whole transfer has finished.
  if (Err e = verifier.Verify()) return Fail(E(op, e));
  return std::move(*file);
}

// Rejects ".." anywhere in the name, even "a..b", and any leading "/" or "\". An empty name or "."
// passes, so extractArchive checks those itself for the bare-file case.
Err suspiciousPath(std::string_view name) {
  const char* op = "download.suspiciousPath";
  if (name.find("..") != std::string_view::npos) {
    return E(op, Errorf("refusing to unpack archive with suspicious entry %q", name));
  }
  if (name.starts_with("/") || name.starts_with("\\")) {
    return E(op, Errorf("refusing to unpack archive with absolute entry %q", name));
  }
  return nullptr;
}

Err extractArchive(const std::string& targetDir, const std::string& name, int fd, const fetch::Limits& limits) {
  const char* op = "download.extractArchive";
  // Reads up to 512 bytes from offset 0; a short file gives fewer, and an empty one gives 0 bytes,
  // which sniff as text/plain.
  std::array<char, 512> head{};
  ssize_t n;
  do {
    n = ::pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Err why = E("download.detectMIMEType", Errorf("failed to read first 512 bytes: %w", PathErr("read", "archive", errno)));
    return E(op, Errorf("failed to determine content type: %w", why));
  }
  std::string type = DetectContentType(std::string_view(head.data(), static_cast<size_t>(n)));
  // Parameters are cut before the comparison, so "text/plain; charset=utf-8" becomes "text/plain".
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  Err err;
  if (type == "application/zip") {
    err = extractZIP(targetDir, fd, limits);
  } else if (type == "application/x-gzip") {
    err = extractTARGZ(targetDir, fd, limits);
  } else if (type == "application/octet-stream" || type == "application/x-ms-dos-executable") {
    // The name comes from the address: one plain name inside targetDir.
    if (name.empty() || name == ".") {
      // An empty name or "." would pass suspiciousPath but would point at targetDir itself, so it
      // is refused with the same message shape.
      err = E("download.suspiciousPath", Errorf("refusing to unpack archive with suspicious entry %q", name));
    } else {
      err = suspiciousPath(name);
    }
    if (!err) err = extractOctetStream(targetDir, name, fd, limits);
  } else {
    return E(op, Errorf("mime type %q for archive file is not a supported archive format", type));
  }
  if (err) return E(op, Errorf("failed to extract file: %w", err));
  return nullptr;
}

Err Downloader::Get(const std::string& uri, const std::string& targetDir) {
  const char* op = "download.Downloader.Get";
  auto limits = fetch::DownloadLimits();
  if (!limits) return E(op, limits.error());
  // The download directory is targetDir's parent, so "/d/downloads/p" downloads into
  // "/d/downloads".
  auto archive = download(uri, *verifier, *fetcher, fsutil::CleanPath(targetDir + "/.."), *limits);
  if (!archive) return E(op, archive.error());
  // Takes everything after the last '/', so ".../releases/v1/tool" gives "tool"; an address with
  // no '/' is used whole.
  std::string name = uri.substr(uri.find_last_of('/') == std::string::npos ? 0 : uri.find_last_of('/') + 1);
  // Runs only after the digest matched and before anything is unpacked.
  if (unpacking) unpacking();
  if (Err e = extractArchive(targetDir, name, archive->fd(), *limits)) return E(op, e);
  return nullptr;
}

}  // namespace qox::plugins::download
