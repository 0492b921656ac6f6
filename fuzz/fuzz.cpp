#include "fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkg/yaml/node.h"

namespace qox::fuzz {

namespace {

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string pattern = base + "/qox-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("qox fuzz: mkdtemp");
    std::abort();
  }
  return pattern;
}

void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  // Registered after dir is made, so it runs before dir is destroyed.
  [[maybe_unused]] static const bool cleanup = (std::atexit(RemoveScratchDir), true);
  return dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "qox fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string WriteScratch(std::string_view name, std::string_view bytes) {
  std::string path = ScratchDir() + "/" + std::string(name);
  WriteFile(path, bytes);
  return path;
}

bool LeaveOutOfYAML(std::string_view text) {
  static const bool truncates = !yaml::ParseStream(std::string_view("a: 1\0b: 2\n", 10)).Error;
  return truncates && text.find('\0') != std::string_view::npos;
}

void Check(bool ok, std::string_view what) { Check(ok, what, ""); }

void Check(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "qox fuzz: property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace qox::fuzz
