/*
 * Tests for Reader's limits and for how it types entries, over archives built in memory by the
 * test support helpers. ReadThrough drives OpenMemory, Next and ReadAll in the order a caller uses
 * them. It reduces each run to "name=size" strings plus the final error message, so each table
 * case checks what was read and why the reading stopped. The descriptor test covers Open over a
 * real file, the tar type flags and ReadAll's own per-entry bound.
 */
#include "pkg/tarutil/reader.h"

#include <gtest/gtest.h>

#include "tests/support/archives.h"

namespace qox::tarutil::reader_test {
namespace {

using testing::ArchiveEntry;
using testing::MakeTarGz;
using testing::MakeZip;
using Type = ArchiveEntry::Type;

// Reads every entry whole; the names read, then the error's message ("" at
// a clean end).
std::pair<std::vector<std::string>, std::string> ReadThrough(const std::string& data, Format format, Limits limits) {
  std::vector<std::string> names;
  auto r = Reader::OpenMemory(data, format, limits);
  if (!r) return {names, r.error().Message()};
  for (;;) {
    auto e = (*r)->Next();
    if (!e) return {names, e.error().Message()};
    if (!*e) return {names, ""};
    // Asking for up to UINT64_MAX bytes takes ReadAll's own bound out of play, so only the
    // reader's sum and entry limits can stop the run.
    auto content = (*r)->ReadAll(UINT64_MAX);
    if (!content) return {names, content.error().Message()};
    names.push_back((*e)->name + "=" + std::to_string(content->size()));
  }
}

TEST(Reader, SizeAndEntryLimits) {
  const std::string tooLarge1000 =
      "the archive unpacks to more than the size limit of 1000 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)";
  struct Case {
    std::string label;
    std::string archive;
    Format format;
    Limits limits;
    std::vector<std::string> read;
    std::string error;
  } cases[] = {
      {"within the limits", MakeTarGz({{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}}), Format::TarGz,
       {.bytes = 1000}, {"a=600", "b=400"}, ""},
      {"the sum of two files", MakeTarGz({{"a", std::string(600, 'a')}, {"b", std::string(401, 'b')}}),
       Format::TarGz, {.bytes = 1000}, {"a=600"}, tooLarge1000},
      {"a sparse file claiming 8 GiB", MakeTarGz({{.name = "big", .content = "x", .type = Type::Sparse, .size = 8ULL << 30}}),
       Format::TarGz, {.bytes = 1000}, {}, tooLarge1000},
      {"a zip entry", MakeZip({{"z", std::string(1001, 'z')}}), Format::Zip, {.bytes = 1000}, {}, tooLarge1000},
      {"one entry too many", MakeTarGz({{"a", ""}, {"d/", "", 0755, Type::Dir}, {"l", "a", 0777, Type::Symlink}, {"b", ""}}),
       Format::TarGz, {.bytes = 1000, .entries = 3}, {"a=0", "d/=0", "l=0"}, "the archive holds more than 3 entries"},
      {"the built-in entry limit", testing::MakeTarGzRepeated({.name = "d/", .mode = 0755, .type = Type::Dir}, 100001),
       Format::TarGz, {.bytes = 1000}, {}, "the archive holds more than 100000 entries"},
  };
  // In "the sum of two files", 600 plus 401 makes 1001, which is past 1000, so the run stops at
  // b's header with only "a=600" read. The sparse and zip cases fail before any name is recorded,
  // because their sizes are checked from the header alone.
  for (const auto& c : cases) {
    auto [names, error] = ReadThrough(c.archive, c.format, c.limits);
    // The 100001-entry archive reads 100000 names before the default entry limit fails, so only
    // the count is compared instead of a table of 100000 names.
    if (c.label == "the built-in entry limit") {
      EXPECT_EQ(names.size(), 100000u);
    } else {
      EXPECT_EQ(names, c.read) << c.label;
    }
    EXPECT_EQ(error, c.error) << c.label;
  }
  // The sparse bomb is a small archive: only its header tells the size.
  EXPECT_LT(MakeTarGz({{.name = "big", .content = "x", .type = Type::Sparse, .size = 8ULL << 30}}).size(), 1024u);
}

TEST(Reader, ReadsFromADescriptorAndTypesEntries) {
  const std::string tgz = MakeTarGz({{"f", "data", 04755},
                                     {"d", "", 0755, Type::Dir},
                                     {"l", "f", 0777, Type::Symlink},
                                     {"h", "f", 0644, Type::Hardlink},
                                     {"c", "", 0666, Type::CharDevice}});
  FILE* tmp = std::tmpfile();
  ASSERT_TRUE(tmp);
  ASSERT_EQ(std::fwrite(tgz.data(), 1, tgz.size(), tmp), tgz.size());
  // The flush moves the stdio buffer into the descriptor. Open reads from byte 0 with positioned
  // reads, so no rewind is needed even though the file offset sits at the end after fwrite.
  std::fflush(tmp);
  auto r = Reader::Open(fileno(tmp), Format::TarGz, {.bytes = 1000});
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::pair<std::string, int>> got;
  for (;;) {
    auto e = (*r)->Next();
    ASSERT_TRUE(e) << e.error().Message();
    if (!*e) break;
    got.emplace_back((*e)->name, (*e)->TypeFlag());
    if ((*e)->name == "f") {
      EXPECT_EQ((*e)->perm, 04755u);
      EXPECT_EQ((*e)->size, 4u);
      EXPECT_EQ(*(*r)->ReadAll(4), "data");
    }
  }
  // The directory written as "d" comes back named "d/". The hard link reports '1' and the
  // character device '3'.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"f", '0'}, {"d/", '5'}, {"l", '2'}, {"h", '1'}, {"c", '3'}}));
  std::fclose(tmp);

  // A document read whole has its own bound.
  auto mem = Reader::OpenMemory(tgz, Format::TarGz, {.bytes = 1000});
  ASSERT_TRUE(mem);
  ASSERT_TRUE(*(*mem)->Next());
  // "f" holds 4 bytes, so a bound of 3 fails even though the sum limit of 1000 would allow it.
  auto small = (*mem)->ReadAll(3);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().Message(), "\"f\" is larger than 3 bytes");
}

}  // namespace
}  // namespace qox::tarutil::reader_test
