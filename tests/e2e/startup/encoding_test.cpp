// Documents that are not UTF-8, on the built binary: refused with the byte
// offset, never left to the YAML parser (which loops for ever on some of them).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "tests/support/harness.h"

namespace qox::testing::encoding_test {
namespace {

namespace fs = std::filesystem;

// The "message" of every JSON log line on standard error, one per line.
std::string Messages(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("message")) out += j["message"].get<std::string>() + "\n";
  }
  return out;
}

// Runs qox with a bound well beyond a normal run: a hang fails the test.
RunResult RunBounded(const Sandbox& box, const std::vector<std::string>& args) {
  std::vector<std::string> argv{QoxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, box.Environment(), box.work(), "", std::chrono::seconds(30));
}

TEST(Encoding, ProjectAndContextFilesThatAreNotUTF8) {
  struct Case {
    const char* file;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"trelvo.yaml", "%\xf0\n", "Error parsing trelvo.yaml: yaml: line 1, column 2: invalid UTF-8 at byte offset 1"},
      {"trelvo.yaml", "version: v3\n%\xff",
       "Error parsing trelvo.yaml: yaml: line 2, column 2: invalid UTF-8 at byte offset 13"},
      {".trelvo/context.yaml", "kind: Context\n% \xff",
       "Unable to read context: error parsing file \"CONTEXT\": yaml: line 2, column 3: invalid UTF-8 at byte offset 16"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile(c.file, c.text);
    RunResult r = RunBounded(box, {"context", "get-context"});
    EXPECT_EQ(r.status, 1) << c.file << r.err;
    std::string want = c.want;
    if (auto at = want.find("CONTEXT"); at != std::string::npos)
      want.replace(at, 7, box.At(".trelvo/context.yaml").string());
    EXPECT_EQ(Messages(r.err), want + "\n") << r.err;
  }
}

TEST(Encoding, GlobalConfigurationThatIsNotUTF8) {
  Sandbox box;
  WriteAll(box.home() / ".qox" / "config.yaml", "%YAML\xf0");
  RunResult r = RunBounded(box, {"--help"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(Messages(r.err),
            "setting up global config failed: reading global config file failed: parse file yaml: line 1, column 6: "
            "invalid UTF-8 at byte offset 5\n")
      << r.err;
}

}  // namespace
}  // namespace qox::testing::encoding_test
