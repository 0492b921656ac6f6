// Replays a fuzz target's seeds (corpus/) and the inputs that once made it
// fail (regressions/) through its entry point, one test per file. Compiled
// once and linked into each target's test, which defines kTargetDir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

namespace qox::fuzz {
// The target's folder, fuzz/<name>.
extern const char kTargetDir[];
}  // namespace qox::fuzz

namespace qox::fuzz::replay_test {
namespace {

namespace fs = std::filesystem;
using qox::fuzz::kTargetDir;

struct Input {
  std::string Folder;  // "corpus" or "regressions"
  fs::path Path;
};

// Tests show the file, not the bytes of the value.
void PrintTo(const Input& in, std::ostream* os) { *os << in.Path.string(); }

std::vector<Input> Inputs() {
  std::vector<Input> out;
  for (const char* folder : {"corpus", "regressions"}) {
    fs::path dir = fs::path(kTargetDir) / folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (auto& f : files) out.push_back({folder, std::move(f)});
  }
  return out;
}

std::string TestName(const testing::TestParamInfo<Input>& info) {
  std::string name = info.param.Folder + "_" + info.param.Path.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class Replay : public testing::TestWithParam<Input> {};

TEST_P(Replay, RunsCleanly) {
  std::ifstream in(GetParam().Path, std::ios::binary);
  ASSERT_TRUE(in) << GetParam().Path;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A buffer of exactly the input's size, as the fuzzer passes it, so that a
  // read past the end is caught.
  auto data = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.get());
  EXPECT_EQ(LLVMFuzzerTestOneInput(data.get(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Replay, testing::ValuesIn(Inputs()), TestName);

TEST(Seeds, ArePresent) {
  bool any = false;
  for (const auto& in : Inputs()) any = any || in.Folder == "corpus";
  EXPECT_TRUE(any) << "no seeds under " << kTargetDir << "/corpus";
}

}  // namespace
}  // namespace qox::fuzz::replay_test
