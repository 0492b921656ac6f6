// Obtaining one plugin archive, checking its SHA-256 digest and unpacking it
// into a staging directory. The archive goes to an unnamed file in the
// download directory as it arrives, its digest computed on the way, within
// the download limits (pkg/fetch: size, and for HTTP the connection and stall
// limits); the digest is checked before anything is unpacked. Unpacking reads
// the archive's entries with pkg/tarutil's Reader (the entry limit, and the
// download size limit for what the entries add up to) and makes regular
// files and directories only: entry names that climb out or are absolute,
// links and devices are refused, permission bits are masked to 0777 and
// files are opened without following links.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/fetch/fetch.h"
#include "pkg/runctx/runctx.h"

namespace qox::plugins::download {

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // Hands the archive's bytes to write as they are read; an error of write
  // stops the reading and comes back.
  virtual Err Get(const std::string& uri, const fetch::Limits& limits, const httpclient::BodySink& write) = 0;
};

// A GET of the address with a plain client: no credentials, the connection
// and stall limits and no limit on the whole transfer, certificates checked,
// proxies from the environment, redirects followed. The status is not
// examined: an error page goes to the checksum, which fails.
class HTTPFetcher final : public Fetcher {
 public:
  explicit HTTPFetcher(runctx::Context ctx = runctx::Background()) : ctx_(std::move(ctx)) {}
  Err Get(const std::string& uri, const fetch::Limits& limits, const httpclient::BodySink& write) override;

 private:
  runctx::Context ctx_;
};

// Reads its own path, whatever the address given to Get: a regular file
// only (a device, a pipe or a directory is refused).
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
  // When set, called once the archive is verified, before anything is
  // unpacked (what unpacks from then on has to be cleaned up).
  std::function<void()> unpacking;
  // Downloads and verifies into an unnamed file in targetDir's parent (the
  // download directory), then unpacks into targetDir; a bare file is named
  // after the address's last "/" part. Op "download.Downloader.Get".
  Err Get(const std::string& uri, const std::string& targetDir);
};

// The archive in an unnamed file of dir once its digest matches. Op
// "download.download".
Result<fetch::File> download(const std::string& uri, Verifier& verifier, Fetcher& fetcher, const std::string& dir,
                             const fetch::Limits& limits);
// Unpacks the archive read from fd (from its first byte) by the content type
// of its first 512 bytes: zip, gzip-compressed tar, or (for other binary
// content) one file named name; what the entries add up to is within
// limits.size.
Err extractArchive(const std::string& targetDir, const std::string& name, int fd, const fetch::Limits& limits);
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
