// Obtaining one plugin archive, checking its SHA-256 digest and unpacking it
// into a staging directory. The archive is held in memory and verified before
// anything is written. Unpacking makes regular files and directories only:
// entry names that climb out or are absolute, links and devices are refused,
// permission bits are masked to 0777 and files are opened without following
// links.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/runctx/runctx.h"

namespace qox::plugins::download {

// The bytes of an archive as they are read.
class Body {
 public:
  virtual ~Body() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual Result<std::unique_ptr<Body>> Get(const std::string& uri) = 0;
};

// A GET of the address with a plain client: no credentials, no time limit,
// certificates checked, proxies from the environment, redirects followed. The
// status is not examined: an error page goes to the checksum, which fails.
class HTTPFetcher final : public Fetcher {
 public:
  explicit HTTPFetcher(runctx::Context ctx = runctx::Background()) : ctx_(std::move(ctx)) {}
  Result<std::unique_ptr<Body>> Get(const std::string& uri) override;

 private:
  runctx::Context ctx_;
};

// Reads its own path, whatever the address given to Get.
std::unique_ptr<Fetcher> NewFileFetcher(std::string path);

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual Err Verify() = 0;
  virtual void Write(std::string_view bytes) = 0;
};

// Expects the digest given as 64 hexadecimal characters.
Result<std::unique_ptr<Verifier>> NewSha256Verifier(std::string_view hexDigest);

struct Downloader {
  std::unique_ptr<Verifier> verifier;
  std::unique_ptr<Fetcher> fetcher;
  // Downloads and verifies, then unpacks into targetDir; a bare file is
  // named after the address's last "/" part. Op "download.Downloader.Get".
  Err Get(const std::string& uri, const std::string& targetDir);
};

// The archive's bytes once their digest matches. Op "download.download".
Result<std::string> download(const std::string& uri, Verifier& verifier, Fetcher& fetcher);
// Unpacks by the content type of the first 512 bytes: zip, gzip-compressed
// tar, or (for other binary content) one file named name.
Err extractArchive(const std::string& targetDir, const std::string& name, std::string_view archive);
// Refuses an entry name that holds ".." or starts with "/" or "\".
Err suspiciousPath(std::string_view name);
// The parts of an address the plugin manager uses: the scheme (lower case)
// and the percent-decoded path. Fails like a URL parser on control
// characters, a missing scheme before ":" and bad escapes.
struct URI {
  std::string Scheme;
  std::string Path;
};
Result<URI> ParseURI(const std::string& uri);

// The content type of the first bytes by the WHATWG sniffing rules for an
// unknown type, parameters included ("text/plain; charset=utf-8").
std::string DetectContentType(std::string_view data);

}  // namespace qox::plugins::download
