// The entry point of a test binary that holds the tests of many folders
// (test_pkg: every folder under pkg/). Linking them once, and compiling
// their sources in batches that cross folders, costs a fraction of a binary
// per folder; CTest still runs each folder as an entry of its own:
//
//   test_pkg --qox_folder=pkg/yaml                  the tests of pkg/yaml
//   test_tests_e2e --qox_folder=tests/e2e/core --qox_suites=Doctor,Root
//       --gtest_filter='Doctor.*'                   one suite of the folder
//
// A test belongs to the folder of the source that defines it. --qox_folder
// runs the folder's tests that also pass --gtest_filter; without it the
// binary runs as any gtest binary does. --qox_suites lists every suite the
// build read from the folder's sources, one CTest entry each: a test of the
// folder in a suite not on the list (a suite the build did not see) fails
// the run, so that no test is left out of every entry. A folder whose tests
// are not in the binary fails the run too, and so does a test named as one
// of another folder (the name would run both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// gtest's wildcards: "*" any text, "?" any one character.
bool Glob(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++, starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1, n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AnyGlob(const std::string& patterns, std::string_view name) {
  for (const auto& p : Split(patterns, ':'))
    if (!p.empty() && Glob(p, name)) return true;
  return false;
}

// Whether a test's full name passes a gtest filter: "POSITIVE[-NEGATIVE]",
// each a ":"-separated list of patterns, an empty positive part being "*".
bool PassesFilter(const std::string& filter, std::string_view name) {
  size_t dash = filter.find('-');
  std::string positive = filter.substr(0, dash);
  std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  if (positive.empty()) positive = "*";
  return AnyGlob(positive, name) && !AnyGlob(negative, name);
}

// The folder of a test's source, as the build records it ("pkg/yaml"):
// relative to the source tree, or absolute when the build kept the path.
bool InFolder(std::string_view file, const std::string& folder) {
  size_t slash = file.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view dir = file.substr(0, slash);
  return dir == folder || dir == std::string(QOX_SOURCE_DIR) + "/" + folder;
}

// The suite a test was written in: "Suite" of "Prefix/Suite" (a
// parameterised suite) and of "Suite/0" (a typed one).
std::string WrittenSuite(std::string_view suite) {
  if (size_t slash = suite.find('/'); slash != std::string_view::npos) {
    std::string_view before = suite.substr(0, slash), after = suite.substr(slash + 1);
    bool typed = !after.empty() && after.find_first_not_of("0123456789") == std::string_view::npos;
    suite = typed ? before : after;
  }
  return std::string(suite);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string folder;
  std::vector<std::string> suites;
  bool suitesGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--qox_folder=")) {
      folder = arg.substr(std::strlen("--qox_folder="));
    } else if (arg.starts_with("--qox_suites=")) {
      suites = Split(arg.substr(std::strlen("--qox_suites=")), ',');
      suitesGiven = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (folder.empty()) {
    if (suitesGiven) {
      std::fprintf(stderr, "--qox_suites needs --qox_folder\n");
      return 2;
    }
    return RUN_ALL_TESTS();
  }

  const std::string filter = GTEST_FLAG_GET(filter);
  const auto* unit = ::testing::UnitTest::GetInstance();
  // The names of the other folders' tests: a name the folder shares with
  // one would select both.
  std::set<std::string> elsewhere;
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* test = suite->GetTestInfo(j);
      if (!InFolder(test->file(), folder)) elsewhere.insert(std::string(suite->name()) + "." + test->name());
    }
  }
  std::string selected;
  int inFolder = 0;
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* test = suite->GetTestInfo(j);
      if (!InFolder(test->file(), folder)) continue;
      ++inFolder;
      std::string written = WrittenSuite(suite->name());
      if (suitesGiven && std::find(suites.begin(), suites.end(), written) == suites.end()) {
        std::fprintf(stderr, "%s:%d: the suite %s is not among the suites the build read from %s; "
                     "no entry would run it\n", test->file(), test->line(), written.c_str(), folder.c_str());
        return 1;
      }
      std::string name = std::string(suite->name()) + "." + test->name();
      if (elsewhere.contains(name)) {
        std::fprintf(stderr, "%s:%d: another folder of this binary has a test named %s too\n", test->file(),
                     test->line(), name.c_str());
        return 1;
      }
      if (!PassesFilter(filter, name)) continue;
      if (!selected.empty()) selected += ':';
      selected += name;
    }
  }
  if (inFolder == 0) {
    std::fprintf(stderr, "no test of %s is in this binary\n", folder.c_str());
    return 1;
  }
  // A filter no test passes runs none, as gtest's own does.
  GTEST_FLAG_SET(filter, selected.empty() ? "-*" : selected);
  return RUN_ALL_TESTS();
}
