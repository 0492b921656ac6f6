#include "pkg/plugins/download/download.h"

#include <archive.h>
#include <archive_entry.h>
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
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/write.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/utils/files.h"

namespace qox::plugins::download {

using interror::E;

namespace {

class StringBody final : public Body {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

class FileBody final : public Body {
 public:
  FileBody(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileBody() override { ::close(fd_); }
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return Fail(PathErr("read", path_, errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

class fileFetcher final : public Fetcher {
 public:
  explicit fileFetcher(std::string f) : f_(std::move(f)) {}
  Result<std::unique_ptr<Body>> Get(const std::string&) override {
    int fd = ::open(f_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return Fail(E("download.fileFetcher.Get",
                    Errorf("failed to open archive file %q for reading: %w", f_, PathErr("open", f_, errno))));
    }
    return std::make_unique<FileBody>(fd, f_);
  }

 private:
  std::string f_;
};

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- unpacking

// Owns a libarchive reader over bytes in memory.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
  Err Error() const {
    const char* s = archive_error_string(a);
    return NewError(s && *s ? s : "archive error");
  }
};

// Copies the current entry's data into fd.
Err CopyEntry(Reader& r, int fd, const std::string& path) {
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
    if (n < 0) return r.Error();
    if (n == 0) return nullptr;
    if (Err e = fsutil::WriteAll(fd, buf.data(), static_cast<size_t>(n), path)) return e;
  }
}

Err CloseFd(int fd, const std::string& path) {
  if (::close(fd) != 0) return PathErr("close", path, errno);
  return nullptr;
}

// The target of an accepted entry name.
std::string Target(const std::string& dir, const std::string& name) { return fsutil::JoinClean(dir, name); }

Err extractZIP(const std::string& targetDir, std::string_view data) {
  const char* op = "download.extractZIP";
  Reader r;
  archive_read_support_format_zip_seekable(r.a);
  if (archive_read_open_memory(r.a, data.data(), data.size()) != ARCHIVE_OK) return E(op, r.Error());
  for (;;) {
    archive_entry* e = nullptr;
    int st = archive_read_next_header(r.a, &e);
    if (st == ARCHIVE_EOF) return nullptr;
    if (st != ARCHIVE_OK && st != ARCHIVE_WARN) return E(op, r.Error());
    const char* cname = archive_entry_pathname(e);
    std::string name = cname ? cname : "";
    if (Err err = suspiciousPath(name)) return E(op, err);
    std::string path = Target(targetDir, name);
    unsigned mode = archive_entry_perm(e) & 0777;
    auto type = archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      if (Err err = utils::MkdirAll(path, mode)) return E(op, Errorf("can't create directory tree: %w", err));
      continue;
    }
    if (type != AE_IFREG || archive_entry_hardlink(e)) {
      return E(op, Errorf("refusing to unpack archive with entry %q that is neither a file nor a directory", name));
    }
    auto fd = fsutil::CreateNoFollow(path, mode);
    if (!fd) return E(op, Errorf("can't create file in zip destination dir: %w", fd.error()));
    Err err = CopyEntry(r, *fd, path);
    Err closeErr = CloseFd(*fd, path);
    if (!err) err = closeErr;
    if (err) return E(op, Errorf("can't copy content to zip destination file: %w", err));
  }
}

// The type flag of a tar entry that is neither a file nor a directory.
int TarTypeFlag(archive_entry* e) {
  if (archive_entry_hardlink(e)) return '1';
  switch (archive_entry_filetype(e)) {
    case AE_IFLNK: return '2';
    case AE_IFCHR: return '3';
    case AE_IFBLK: return '4';
    case AE_IFIFO: return '6';
    default: return 0;
  }
}

Err extractTARGZ(const std::string& targetDir, std::string_view data) {
  const char* op = "download.extractTARGZ";
  // The gzip header (magic, method, flags, time, extra flags, system).
  if (data.size() < 10) return E(op, Errorf("failed to create gzip reader: %w", NewError("unexpected EOF")));
  Reader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_memory(r.a, data.data(), data.size()) != ARCHIVE_OK) {
    return E(op, Errorf("tar extraction error: %w", r.Error()));
  }
  for (;;) {
    archive_entry* e = nullptr;
    int st = archive_read_next_header(r.a, &e);
    if (st == ARCHIVE_EOF) return nullptr;
    if (st != ARCHIVE_OK && st != ARCHIVE_WARN) return E(op, Errorf("tar extraction error: %w", r.Error()));
    const char* cname = archive_entry_pathname(e);
    std::string name = cname ? cname : "";
    if (name == "pax_global_header") continue;
    if (Err err = suspiciousPath(name)) return E(op, err);
    std::string path = Target(targetDir, name);
    unsigned mode = archive_entry_perm(e) & 0777;
    auto type = archive_entry_filetype(e);
    if (type == AE_IFREG && !archive_entry_hardlink(e)) {
      if (Err err = utils::MkdirAll(fsutil::CleanPath(path + "/.."), 0755)) {
        return E(op, Errorf("failed to create directory for tar: %w", err));
      }
      auto fd = fsutil::CreateNoFollow(path, mode);
      if (!fd) return E(op, Errorf("failed to create file %q: %w", path, fd.error()));
      Err err = CopyEntry(r, *fd, path);
      Err closeErr = CloseFd(*fd, path);
      if (!err) err = closeErr;
      if (err) return E(op, Errorf("failed to copy %q from tar into file: %w", name, err));
    } else if (type == AE_IFDIR) {
      if (Err err = utils::MkdirAll(path, mode)) return E(op, Errorf("failed to create directory from tar: %w", err));
    } else {
      return E(op, Errorf("unable to handle file type %d for %q in tar", TarTypeFlag(e), name));
    }
  }
}

Err extractOctetStream(const std::string& targetDir, const std::string& name, std::string_view data) {
  const char* op = "download.extractOctetStream";
  if (Err err = utils::MkdirAll(targetDir, 0755)) return E(op, Errorf("failed to create directory for tar: %w", err));
  std::string path = Target(targetDir, name);
  auto fd = fsutil::CreateNoFollow(path, 0777);
  if (!fd) return E(op, Errorf("failed to create file %q: %w", path, fd.error()));
  Err err = fsutil::WriteAll(*fd, data.data(), data.size(), path);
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
    int hi = k + 2 < rest.size() ? HexValue(rest[k + 1]) : -1, lo = k + 2 < rest.size() ? HexValue(rest[k + 2]) : -1;
    if (hi < 0 || lo < 0) return bad(Sprintf("invalid URL escape %q", rest.substr(k, 3)));
    out.Path += static_cast<char>(hi * 16 + lo);
    k += 2;
  }
  return out;
}

Result<std::unique_ptr<Body>> HTTPFetcher::Get(const std::string& uri) {
  const char* op = "download.HTTPFetcher.Get";
  static const httpclient::Client client;  // no credentials, no time limit
  auto parsed = ParseURI(uri);
  if (parsed && parsed->Scheme != "http" && parsed->Scheme != "https") {
    return Fail(E(op, Errorf("failed to download %q: %w", uri, NewError(Sprintf("unsupported protocol scheme %q", parsed->Scheme)))));
  }
  auto resp = client.Do(httpclient::Request{.method = "GET", .url = uri}, ctx_);
  if (!resp) return Fail(E(op, interror::Kind::Network, Errorf("failed to download %q: %w", uri, resp.error())));
  return std::make_unique<StringBody>(std::move(resp->body));
}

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

Result<std::string> download(const std::string& uri, Verifier& verifier, Fetcher& fetcher) {
  const char* op = "download.download";
  auto body = fetcher.Get(uri);
  if (!body) return Fail(E(op, Errorf("failed to obtain plugin archive: %w", body.error())));
  std::string data;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    auto n = (*body)->Read(buf.data(), buf.size());
    if (!n) return Fail(E(op, Errorf("could not read archive: %w", n.error())));
    if (*n == 0) break;
    verifier.Write(std::string_view(buf.data(), *n));
    data.append(buf.data(), *n);
  }
  body->reset();
  if (Err e = verifier.Verify()) return Fail(E(op, e));
  return data;
}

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

Err extractArchive(const std::string& targetDir, const std::string& name, std::string_view archive) {
  const char* op = "download.extractArchive";
  std::string type = DetectContentType(archive);
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  Err err;
  if (type == "application/zip") {
    err = extractZIP(targetDir, archive);
  } else if (type == "application/x-gzip") {
    err = extractTARGZ(targetDir, archive);
  } else if (type == "application/octet-stream" || type == "application/x-ms-dos-executable") {
    // The name comes from the address: one plain name inside targetDir.
    if (name.empty() || name == ".") {
      err = E("download.suspiciousPath", Errorf("refusing to unpack archive with suspicious entry %q", name));
    } else {
      err = suspiciousPath(name);
    }
    if (!err) err = extractOctetStream(targetDir, name, archive);
  } else {
    return E(op, Errorf("mime type %q for archive file is not a supported archive format", type));
  }
  if (err) return E(op, Errorf("failed to extract file: %w", err));
  return nullptr;
}

Err Downloader::Get(const std::string& uri, const std::string& targetDir) {
  const char* op = "download.Downloader.Get";
  auto data = download(uri, *verifier, *fetcher);
  if (!data) return E(op, data.error());
  std::string name = uri.substr(uri.find_last_of('/') == std::string::npos ? 0 : uri.find_last_of('/') + 1);
  if (Err e = extractArchive(targetDir, name, *data)) return E(op, e);
  return nullptr;
}

}  // namespace qox::plugins::download
