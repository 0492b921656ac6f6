// The entry point of a test binary that holds the tests of many folders
// (test_pkg: every folder under pkg/). Linking them once, and compiling
// their sources in batches that cross folders, costs a fraction of a binary
// per folder; CTest still runs each folder as an entry of its own:
//
//   test_pkg --qox_folder=pkg/yaml                  the tests of pkg/yaml
//   test_tests_e2e --qox_folder=tests/e2e/core --qox_suite=Doctor
//                                                   one suite of the folder
//   test_pkg --qox_folders=pkg/yaml,pkg/json,...    runs no test: fails
//                                                   unless every test is in
//                                                   one of these folders
//   test_tests_e2e --qox_entries                    runs no test: prints
//                                                   "folder<TAB>suite" for
//                                                   each suite of each folder
//
// A test belongs to the folder of the source that defines it (a test
// defined in a header belongs to the header's folder, which holds no entry
// of the binary: --qox_folders names it). Its suite is the one it was
// written in: "Suite" of a parameterized "Prefix/Suite" and of a typed
// "Suite/0" or "Prefix/Suite/0". --qox_folder runs the folder's tests that
// also pass --gtest_filter (and belong to the suite --qox_suite names);
// without it the binary runs as any gtest binary does. The suites of a
// folder are what --qox_entries prints, from the tests the binary holds, so
// that each test is run by exactly one entry. A folder or suite with no test
// in the binary fails the run, and so does a test named as one of another
// folder (the name would run both).
//
// Run under tests/support/run_entry.cpp (qox-test-entry), as CTest does, a
// run proves that it finished: gtest removes the premature-exit file
// (TEST_PREMATURE_EXIT_FILE) when RUN_ALL_TESTS returns, and the modes that
// run no test remove it as they return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The folder of a test's source as the source tree names it ("pkg/yaml"),
// whether the build kept the path relative to the tree or absolute.
std::string FolderOf(std::string_view file) {
  const std::string root = std::string(QOX_SOURCE_DIR) + "/";
  if (file.starts_with(root)) file.remove_prefix(root.size());
  size_t slash = file.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : file.substr(0, slash));
}

// The suite a test was written in: "Suite" of "Prefix/Suite" (a
// parameterized suite), of "Suite/0" (a typed one) and of "Prefix/Suite/0"
// (a type-parameterized one).
std::string WrittenSuite(const ::testing::TestInfo& test) {
  std::string_view suite = test.test_suite_name();
  if (test.type_param() != nullptr) {
    if (size_t slash = suite.rfind('/'); slash != std::string_view::npos) suite = suite.substr(0, slash);
  }
  if (test.type_param() != nullptr || test.value_param() != nullptr) {
    if (size_t slash = suite.find('/'); slash != std::string_view::npos) suite = suite.substr(slash + 1);
  }
  return std::string(suite);
}

std::string FullName(const ::testing::TestInfo& test) {
  return std::string(test.test_suite_name()) + "." + test.name();
}

// A mode that runs no test has come to its end: what RUN_ALL_TESTS does for
// the premature-exit file as it returns.
int Finished(int status) {
  if (const char* file = std::getenv("TEST_PREMATURE_EXIT_FILE"); file != nullptr && *file != '\0') {
    std::remove(file);
  }
  return status;
}

template <typename F>
void ForEachTest(F f) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) f(*suite->GetTestInfo(j));
  }
}

// --qox_entries: each folder's suites, in the order the binary holds them.
int PrintEntries() {
  std::set<std::pair<std::string, std::string>> printed;
  ForEachTest([&](const ::testing::TestInfo& test) {
    auto entry = std::make_pair(FolderOf(test.file()), WrittenSuite(test));
    if (printed.insert(entry).second) std::printf("%s\t%s\n", entry.first.c_str(), entry.second.c_str());
  });
  return 0;
}

// --qox_folders: every test is in one of the folders, and every folder has
// a test; otherwise no entry would run it, or the folder's entry fails.
int CheckFolders(const std::vector<std::string>& folders) {
  int outside = 0, tests = 0;
  std::set<std::string> seen;
  ForEachTest([&](const ::testing::TestInfo& test) {
    ++tests;
    std::string folder = FolderOf(test.file());
    seen.insert(folder);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
    ++outside;
    std::fprintf(stderr, "%s:%d: %s is in no folder of this binary (%s), so no entry runs it: define it in a "
                 "*_test.cpp of the folder it tests\n", test.file(), test.line(), FullName(test).c_str(),
                 folder.empty() ? "no folder" : folder.c_str());
  });
  int empty = 0;
  for (const auto& folder : folders) {
    if (seen.contains(folder)) continue;
    ++empty;
    std::fprintf(stderr, "no test of %s is in this binary\n", folder.c_str());
  }
  if (outside != 0 || empty != 0) return 1;
  std::printf("each of the %d tests of this binary is in one of its %zu folders\n", tests, folders.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string folder, suite;
  std::vector<std::string> folders;
  bool entries = false, folderList = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--qox_folder=")) {
      folder = arg.substr(std::strlen("--qox_folder="));
    } else if (arg.starts_with("--qox_suite=")) {
      suite = arg.substr(std::strlen("--qox_suite="));
    } else if (arg.starts_with("--qox_folders=")) {
      folders = Split(arg.substr(std::strlen("--qox_folders=")), ',');
      folderList = true;
    } else if (arg == "--qox_entries") {
      entries = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (entries) return Finished(PrintEntries());
  if (folderList) return Finished(CheckFolders(folders));
  if (folder.empty()) {
    if (!suite.empty()) {
      std::fprintf(stderr, "--qox_suite needs --qox_folder\n");
      return 2;
    }
    return RUN_ALL_TESTS();
  }

  const std::string filter = GTEST_FLAG_GET(filter);
  // The names of the other folders' tests: a name the folder shares with
  // one would select both.
  std::set<std::string> elsewhere;
  ForEachTest([&](const ::testing::TestInfo& test) {
    if (FolderOf(test.file()) != folder) elsewhere.insert(FullName(test));
  });
  std::string selected;
  int inFolder = 0, inSuite = 0;
  int clash = 0;
  ForEachTest([&](const ::testing::TestInfo& test) {
    if (FolderOf(test.file()) != folder) return;
    ++inFolder;
    if (!suite.empty() && WrittenSuite(test) != suite) return;
    ++inSuite;
    std::string name = FullName(test);
    if (elsewhere.contains(name)) {
      std::fprintf(stderr, "%s:%d: another folder of this binary has a test named %s too\n", test.file(),
                   test.line(), name.c_str());
      ++clash;
    }
    if (!PassesFilter(filter, name)) return;
    if (!selected.empty()) selected += ':';
    selected += name;
  });
  if (clash != 0) return 1;
  if (inFolder == 0) {
    std::fprintf(stderr, "no test of %s is in this binary\n", folder.c_str());
    return 1;
  }
  if (inSuite == 0) {
    std::fprintf(stderr, "no test of the suite %s is in %s\n", suite.c_str(), folder.c_str());
    return 1;
  }
  // A filter no test passes runs none, as gtest's own does.
  GTEST_FLAG_SET(filter, selected.empty() ? "-*" : selected);
  return RUN_ALL_TESTS();
}
