/*
 * Drives the download package with archives built in temporary directories: name checks, a table
 * of tar, zip and bare-file unpacking, size limits, the file and HTTP fetchers, permission
 * masking, link refusal, content sniffing and address parsing. Archive puts the bytes in an
 * unnamed fetch::File and passes its descriptor to extractArchive, as Downloader::Get does. Cases
 * that set the size-limit variable unset it right after the Get, so one case's limit never reaches
 * the next.
 */
#include "pkg/plugins/download/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "pkg/error/error.h"
#include "tests/support/archives.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::plugins::download::download_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ArchiveEntry;
using qox::testing::MakeTarGz;
using qox::testing::MakeZip;
using qox::testing::ReadAll;
using qox::testing::Sha256Hex;
using qox::testing::TempDir;
using Type = ArchiveEntry::Type;

// lstat reads a link's own mode rather than its target's, and the 07777 mask keeps the special
// bits so the masking checks can see them.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The archive's bytes in an unnamed file, as a download leaves them.
fetch::File Archive(const std::string& bytes) {
  // An empty directory and a UINT64_MAX cap, so the helper never hits a size limit.
  auto f = fetch::File::Create("", UINT64_MAX);
  EXPECT_TRUE(f) << f.error().Message();
  EXPECT_FALSE(f->Append(bytes));
  return std::move(*f);
}

// 1 MiB is more than any table archive unpacks to, so only the limit tests can hit it.
const fetch::Limits kLimits{.size = 1 << 20, .stall = std::chrono::seconds(60)};

// Counts files and directories at every depth, and 0 when the directory does not exist.
size_t Entries(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()));
}

TEST(Download, EntryNames) {
  struct Case {
    std::string name, error;
  } cases[] = {
      {"a/../b", "refusing to unpack archive with suspicious entry \"a/../b\""},
      {"a..b", "refusing to unpack archive with suspicious entry \"a..b\""},
      {"/x", "refusing to unpack archive with absolute entry \"/x\""},
      {"\\x", "refusing to unpack archive with absolute entry \"\\\\x\""},
      {"a/b/c", ""},
      {"./bin/tool", ""},
  };
  // Messages quote the name with %q, so a leading backslash appears doubled in the expected text.
  for (const auto& c : cases) {
    Err e = suspiciousPath(c.name);
    EXPECT_EQ(e ? e.Message() : "", c.error) << c.name;
  }
}

TEST(Download, UnpackTable) {
  // The ELF magic plus padding sniffs as application/octet-stream, so this case takes the
  // bare-file path and lands under the name "tool".
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(64, '\0');
  struct Case {
    std::string label;
    std::string archive;
    std::string error;  // the whole message, or "" for success
    std::vector<std::pair<std::string, std::string>> files;  // what lands, relative path and content
  } cases[] = {
      {"tar symbolic link", MakeTarGz({{"bin/tool", "x"}, {"l", "/etc/passwd", 0777, Type::Symlink}}),
       "failed to extract file: unable to handle file type 50 for \"l\" in tar", {{"bin/tool", "x"}}},
      {"tar hard link", MakeTarGz({{"a", "x"}, {"h", "a", 0644, Type::Hardlink}}),
       "failed to extract file: unable to handle file type 49 for \"h\" in tar", {{"a", "x"}}},
      {"tar device", MakeTarGz({{"null", "", 0666, Type::CharDevice}}),
       "failed to extract file: unable to handle file type 51 for \"null\" in tar", {}},
      {"tar climbing out", MakeTarGz({{"../evil", "x"}}),
       "failed to extract file: refusing to unpack archive with suspicious entry \"../evil\"", {}},
      {"tar absolute", MakeTarGz({{"/tmp/evil", "x"}}),
       "failed to extract file: refusing to unpack archive with absolute entry \"/tmp/evil\"", {}},
      {"zip link", MakeZip({{"l", "/etc/passwd", 0777, Type::Symlink}}),
       "failed to extract file: refusing to unpack archive with entry \"l\" that is neither a file nor a directory", {}},
      {"tar without parent entries", MakeTarGz({{"a/b.txt", "tar"}}), "", {{"a/b.txt", "tar"}}},
      {"zip with parent entry", MakeZip({{"a/", "", 0755, Type::Dir}, {"a/b.txt", "zip"}}), "", {{"a/b.txt", "zip"}}},
      {"tar repeated name", MakeTarGz({{"f", "the first, longer content"}, {"f", "second"}}), "", {{"f", "second"}}},
      {"zero bytes", "", "mime type \"text/plain\" for archive file is not a supported archive format", {}},
      {"text", "#!/bin/sh\necho hi\n", "mime type \"text/plain\" for archive file is not a supported archive format", {}},
      {"gzip of non-tar data", [] {
         // A gzip member holding "hello world\n" (gzip -n).
         return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\xe1\x02"
                            "\x00\x2d\x3b\x08\xaf\x0c\x00\x00\x00", 32);
       }(),
       "", {}},
      {"bare executable", elf, "", {{"tool", elf}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path target = dir.path() / "staging";
    fs::create_directories(target);
    Err e = extractArchive(target.string(), "tool", Archive(c.archive).fd(), kLimits);
    // The reader's wording for non-tar data is not fixed here, so only the prefix is checked.
    if (c.label == "gzip of non-tar data") {
      ASSERT_TRUE(e) << c.label;
      EXPECT_TRUE(e.Message().starts_with("failed to extract file: tar extraction error: ")) << e.Message();
    } else if (c.error.empty()) {
      EXPECT_FALSE(e) << c.label << ": " << e.Message();
    } else {
      EXPECT_EQ(e ? e.Message() : "", c.error) << c.label;
    }
    // The repeated-name case expects exactly "second", so the shorter second entry has to replace
    // the longer first one completely, not write over its start.
    for (const auto& [rel, content] : c.files) EXPECT_EQ(ReadAll(target / rel), content) << c.label << " " << rel;
    // Adds one directory for the "parent" cases (a and a/b.txt) and one for the symbolic-link
    // case, where bin and bin/tool are written before the link is refused.
    EXPECT_EQ(Entries(target), c.files.size() + (c.label.find("parent") != std::string::npos ? 1 : 0) +
                                   (c.label == "tar symbolic link" ? 1 : 0))
        << c.label;
    // Climbing and absolute names must leave nothing above the staging directory.
    EXPECT_FALSE(fs::exists(dir.path() / "evil")) << c.label;
  }
}

// Unpacking stops at the size limit: the sum of the entries' sizes, from
// their headers before anything of an entry is written (the entry limit is
// the reader's, pkg/tarutil).
TEST(Download, UnpackLimits) {
  // 4096 bytes is small enough that each case below goes over it.
  const fetch::Limits small{.size = 4096, .stall = std::chrono::seconds(60)};
  const std::string tooLarge =
      "the archive unpacks to more than the size limit of 4096 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)";
  // 5008 bytes is over 4096, so the bare copy fails on its first chunk before writing anything.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(5000, '\0');
  struct Case {
    std::string label, archive, error;
  } cases[] = {
      {"sparse tar member claiming 4 GiB",
       MakeTarGz({{"bin/tool", "x"}, {.name = "big", .content = "x", .type = Type::Sparse, .size = 4ULL << 30}}),
       "failed to extract file: tar extraction error: " + tooLarge},
      {"tar members adding up", MakeTarGz({{"a", std::string(3000, '\0')}, {"b", std::string(3000, '\0')}}),
       "failed to extract file: tar extraction error: " + tooLarge},
      {"zip member", MakeZip({{"z", std::string(5000, '\0')}}), "failed to extract file: " + tooLarge},
      {"bare executable", elf, "failed to extract file: failed to copy \"tool\" into file: " + tooLarge},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Err e = extractArchive(dir.path().string(), "tool", Archive(c.archive).fd(), small);
    EXPECT_EQ(e ? e.Message() : "", c.error) << c.label;
    // The sparse "big" entry and the second member "b" (3000 + 3000 > 4096) must never be created,
    // because the limit is checked from the headers before an entry is written.
    EXPECT_FALSE(fs::exists(dir.path() / "big")) << c.label;
    EXPECT_FALSE(fs::exists(dir.path() / "b")) << c.label;
  }
}

// A file address reads regular files only, up to the size limit; the
// archive's file in the download directory has no name, so nothing is left
// there whatever happens.
TEST(Download, FileSourcesAndTheDownloadLimit) {
  TempDir dir;
  const std::string tgz = MakeTarGz({{"bin/tool", "#!/bin/sh\n"}});
  // One byte less than the archive, so the append goes over the limit by exactly one byte.
  const std::string justUnder = std::to_string(tgz.size() - 1);
  qox::testing::WriteAll(dir.path() / "plugin.tgz", tgz);
  // The fetcher opens without blocking, so the FIFO is refused at once without waiting for a
  // writer.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::path downloads = dir.path() / "downloads";
  fs::create_directories(downloads);
  struct Case {
    std::string source, limit, error;
  } cases[] = {
      {"/dev/zero", "", "failed to obtain plugin archive: failed to open archive file \"/dev/zero\" for reading: not a "
                        "regular file (character device)"},
      {(dir.path() / "fifo").string(), "",
       "failed to obtain plugin archive: failed to open archive file \"" + (dir.path() / "fifo").string() +
           "\" for reading: not a regular file (named pipe)"},
      {(dir.path() / "plugin.tgz").string(), justUnder,
       "could not read archive: the download is larger than the size limit of " + justUnder +
           " bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)"},
      {(dir.path() / "plugin.tgz").string(), "x4",
       "TRELVO_QOX_MAX_DOWNLOAD_SIZE: \"x4\" is not a positive number of bytes"},
      {(dir.path() / "plugin.tgz").string(), "", ""},
  };
  for (const auto& c : cases) {
    // "x4" is not a number, so reading the limits fails before anything is fetched.
    if (!c.limit.empty()) setenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE", c.limit.c_str(), 1);
    auto v = NewSha256Verifier(Sha256Hex(tgz));
    ASSERT_TRUE(v);
    Downloader d{std::move(*v), NewFileFetcher(c.source)};
    Err e = d.Get("file://" + c.source, (downloads / "p").string());
    unsetenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE");
    EXPECT_EQ(e ? e.Message() : "", c.error) << c.source;
    // Zero entries on every failure: the archive's file has no name, so the downloads directory
    // stays empty even when a fetch stopped partway.
    EXPECT_EQ(Entries(downloads), c.error.empty() ? 3u : 0u) << c.source;  // p, p/bin, p/bin/tool
    // Clears staging so each case starts from an empty downloads directory.
    fs::remove_all(downloads / "p");
  }
}

TEST(Download, ZipFileWithoutItsDirectoryEntryFails) {
  TempDir dir;
  // The zip path makes directories only from directory entries, so without "a/" the create fails
  // with no such file or directory.
  Err e = extractArchive(dir.path().string(), "x", Archive(MakeZip({{"a/b.txt", "zip"}})).fd(), kLimits);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("failed to extract file: can't create file in zip destination dir: open " +
                                      (dir.path() / "a/b.txt").string() + ": no such file or directory"))
      << e.Message();
}

TEST(Download, PermissionsMaskedAndLinksNeverFollowed) {
  TempDir dir;
  fs::path target = dir.path() / "t";
  // The 02775 directory and the 04755 file must lose their special bits, while 0640 must come
  // through unchanged.
  ASSERT_FALSE(extractArchive(
      target.string(), "x",
      Archive(MakeTarGz({{"d", "", 02775, Type::Dir}, {"d/suid", "x", 04755}, {"plain", "y", 0640}})).fd(), kLimits));
  EXPECT_EQ(ModeOf(target / "d/suid") & 07000, 0u);
  EXPECT_EQ(ModeOf(target / "d") & 07000, 0u);
  EXPECT_EQ(ModeOf(target / "plain"), 0640u);

  // A link already at an entry's name is not written through.
  fs::create_directories(dir.path() / "u");
  qox::testing::WriteAll(dir.path() / "outside", "keep");
  fs::create_symlink(dir.path() / "outside", dir.path() / "u" / "f");
  // "f" already exists as a link to "outside"; creating without following it fails with the
  // too-many-links error, and the link's target keeps "keep".
  Err e = extractArchive((dir.path() / "u").string(), "x", Archive(MakeTarGz({{"f", "overwrite"}})).fd(), kLimits);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("too many levels of symbolic links"), std::string::npos) << e.Message();
  EXPECT_EQ(ReadAll(dir.path() / "outside"), "keep");
}

TEST(Download, BareExecutableNamedAfterTheAddress) {
  TempDir dir;
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(100, '\1');
  qox::testing::WriteAll(dir.path() / "archive", elf);
  auto v = NewSha256Verifier(Sha256Hex(elf));
  ASSERT_TRUE(v);
  Downloader d{std::move(*v), NewFileFetcher((dir.path() / "archive").string())};
  fs::path target = dir.path() / "staging";
  // The fetcher reads "archive", but the file is named "tool" after the address's last part.
  ASSERT_FALSE(d.Get("https://example.test/releases/v1/tool", target.string()));
  EXPECT_EQ(ReadAll(target / "tool"), elf);
  // Expects 0777 minus the process umask, which is read by setting it and restoring it at once.
  EXPECT_EQ(ModeOf(target / "tool"), 0777u & ~[] { mode_t m = umask(0); umask(m); return m; }());

  // A name from the address that is no plain name is refused.
  auto v2 = NewSha256Verifier(Sha256Hex(elf));
  Downloader dots{std::move(*v2), NewFileFetcher((dir.path() / "archive").string())};
  // The address's last part ".." gives a name that suspiciousPath refuses before anything is
  // copied.
  Err e = dots.Get("https://example.test/..", target.string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "failed to extract file: refusing to unpack archive with suspicious entry \"..\"");
}

// The 404 body reaches the verifier, so the message holds the digest of the error page. The
// unpacking step never starts, so the target directory is never created.
TEST(Download, ErrorPageFailsTheChecksumAndWritesNothing) {
  qox::testing::FakeServer server;
  server.server().Get("/plugin.tgz", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body>not found</body></html>", "text/html");
  });
  server.Start();
  const std::string good = MakeTarGz({{"bin/tool", "x"}});
  auto v = NewSha256Verifier(Sha256Hex(good));
  ASSERT_TRUE(v);
  Downloader d{std::move(*v), std::make_unique<HTTPFetcher>()};
  TempDir dir;
  fs::path target = dir.path() / "staging";
  Err e = d.Get(server.url("/plugin.tgz"), target.string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "checksum does not match, want: " + Sha256Hex(good) +
                             ", got " + Sha256Hex("<html><body>not found</body></html>"));
  EXPECT_FALSE(fs::exists(target));
  // The op chain runs from Downloader::Get through download to the verifier, one op per wrapping
  // level.
  EXPECT_EQ(interror::Ops(e), (std::vector<std::string>{"download.Downloader.Get", "download.download",
                                                        "download.sha256Verifier.Verify"}));

  // A server that is not there: a network error naming the address.
  std::string url = server.url("/plugin.tgz");
  // After the server stops, the same address gives a transport failure that is tagged
  // Kind::Network.
  server.Stop();
  auto v2 = NewSha256Verifier(Sha256Hex(good));
  Downloader gone{std::move(*v2), std::make_unique<HTTPFetcher>()};
  Err ne = gone.Get(url, target.string());
  ASSERT_TRUE(ne);
  EXPECT_TRUE(ne.Message().starts_with("failed to obtain plugin archive: failed to download \"" + url + "\": "))
      << ne.Message();
  EXPECT_EQ(interror::GetKind(ne), interror::Kind::Network);
}

TEST(Download, ContentTypes) {
  struct Case {
    std::string data, type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"PK\x03\x04rest", "application/zip"},
      {std::string("\x1f\x8b\x08\x00", 4), "application/x-gzip"},
      {std::string("\x7f" "ELF\x02\x01\x01\x00", 8), "application/octet-stream"},
      {"  <html><body>", "text/html; charset=utf-8"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"plain words", "text/plain; charset=utf-8"},
  };
  // Sniffed types keep their parameters, and empty input counts as plain text.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << c.data;
}

TEST(Download, ParseURI) {
  // The upper-case scheme is lowered, the query and fragment are cut and %20 is decoded to a
  // space.
  auto f = ParseURI("FILE:///tmp/a%20b.tgz?x#y");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Scheme, "file");
  EXPECT_EQ(f->Path, "/tmp/a b.tgz");
  // The host and port are dropped and only the path is kept.
  EXPECT_EQ(ParseURI("https://h:1/p/x.zip")->Path, "/p/x.zip");
  // A bad escape, a ':' with no scheme before it and a newline each fail.
  EXPECT_FALSE(ParseURI("file:///a%zz"));
  EXPECT_FALSE(ParseURI("://x"));
  EXPECT_FALSE(ParseURI("http://h/\n"));
}

}  // namespace
}  // namespace qox::plugins::download::download_test
