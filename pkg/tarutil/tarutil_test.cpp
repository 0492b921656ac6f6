/*
 * Round-trip and refusal tests for Create and Unpack. Archives made by Create are unpacked and
 * compared member by member. Archives from the test helpers check that only regular files and
 * directories are accepted and that broken gzip input fails.
 */
#include "pkg/tarutil/tarutil.h"

#include <gtest/gtest.h>

#include "tests/support/archives.h"

namespace qox::tarutil::tarutil_test {
namespace {

using testing::ArchiveEntry;

TEST(Tar, CreateThenUnpack) {
  std::vector<File> files = {
      {.Path = "a.txt", .Content = "alpha"},
      {.Path = "dir", .Header = FileInfo{.Name = "dir", .Mode = 0755, .IsDir = true}},
      {.Path = "dir/b.bin", .Header = FileInfo{.Name = "b.bin", .Size = 3, .Mode = 0600}, .Content = std::string("\0\1\2", 3)},
      {.Path = std::string(150, 'p') + "/long.txt", .Content = "long name"},
      {.Path = "empty", .Content = ""},
  };
  auto archive = Create(files);
  ASSERT_TRUE(archive) << archive.error().Message();
  EXPECT_EQ(archive->Size, static_cast<int64_t>(archive->Data.size()));
  auto back = Unpack(archive->Data);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 4u);  // the directory is skipped
  // j advances only past non-directory inputs, so each unpacked file lines up with its source
  // despite the skipped directory. The 150-character path checks that long names survive the round
  // trip.
  for (size_t i = 0, j = 0; i < files.size(); ++i) {
    if (files[i].Header && files[i].Header->IsDir) continue;
    EXPECT_EQ((*back)[j].Path, files[i].Path);
    EXPECT_EQ((*back)[j].Content, files[i].Content);
    EXPECT_FALSE((*back)[j].Header);
    ++j;
  }

  auto none = Create({});
  ASSERT_TRUE(none);
  EXPECT_GT(none->Size, 18);  // the end blocks, compressed, inside gzip's header and trailer
  EXPECT_EQ(none->Size, static_cast<int64_t>(none->Data.size()));
  // An archive with no members unpacks to an empty list, not an error.
  auto emptyBack = Unpack(none->Data);
  ASSERT_TRUE(emptyBack) << emptyBack.error().Message();
  EXPECT_TRUE(emptyBack->empty());
}

TEST(Tar, UnpackRefusals) {
  auto link = Unpack(testing::MakeTarGz({{.name = "ok.txt", .content = "x"},
                                         {.name = "evil", .content = "/etc/passwd", .type = ArchiveEntry::Type::Symlink}}));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().Message(), "Unknown file type for file evil");
  auto hard = Unpack(testing::MakeTarGz({{.name = "ok.txt", .content = "x"},
                                         {.name = "h", .content = "ok.txt", .type = ArchiveEntry::Type::Hardlink}}));
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error().Message(), "Unknown file type for file h");
  // Plain text fails the magic-byte check, and the empty string fails the 10-byte length check.
  EXPECT_FALSE(Unpack("plain text, not gzip"));
  EXPECT_FALSE(Unpack(""));
  std::string tgz = testing::MakeTarGz({{.name = "a", .content = std::string(4096, 'a')}});
  // Half an archive passes the header check, so this failure comes from the reader running out of
  // data.
  EXPECT_FALSE(Unpack(std::string_view(tgz).substr(0, tgz.size() / 2)));
}

}  // namespace
}  // namespace qox::tarutil::tarutil_test
