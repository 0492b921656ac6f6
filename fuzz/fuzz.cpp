/*
 * Supplies the shared helpers of the fuzz targets: a per-process scratch directory, file writing
 * that aborts on failure, a property Check that aborts with a report, and LeaveOutOfYAML.
 * LeaveOutOfYAML probes the YAML reader once per process with small inputs that show each known
 * mishandling. Only while a probe still shows a fault does it scan the input for that shape.
 * ScratchDir creates the directory lazily and removes it at exit.
 */
#include "fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkg/utf8/utf8.h"
#include "pkg/yaml/node.h"

namespace qox::fuzz {

namespace {

// An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place in pattern's buffer, so
// the returned string names the created directory. Failure aborts, since every target needs the
// directory.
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
  // Uses the error_code overload, so cleanup at exit never throws; any failure to remove is
  // ignored.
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
  // close() flushes the stream, so checking after it also catches errors raised at flush. Any
  // failure aborts, because a target cannot continue without its file.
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

namespace {

// A block scalar (at any depth) whose text is not UTF-8.
bool HasBrokenBlockScalar(const yaml::Node& n) {
  // Only literal (|) and folded (>) scalars are checked; plain or quoted scalars with invalid
  // bytes are not counted.
  if (n.Kind == yaml::NodeKind::Scalar && (n.Style == yaml::NodeStyle::Literal || n.Style == yaml::NodeStyle::Folded) &&
      !utf8::Valid(n.Value))
    return true;
  for (const yaml::Node& c : n.Content) {
    if (HasBrokenBlockScalar(c)) return true;
  }
  return false;
}

// Whether the emitter writes the key in the explicit "? " form: a collection,
// or a long text.
bool ExplicitKey(const yaml::Node& k) {
  // A scalar key counts as long when its value exceeds 900 bytes.
  return k.Kind == yaml::NodeKind::Mapping || k.Kind == yaml::NodeKind::Sequence || k.Value.size() > 900;
}

// An entry written in the explicit form anywhere inside n.
bool HasExplicitEntry(const yaml::Node& n) {
  for (size_t i = 0; i < n.Content.size(); ++i) {
    // A mapping's Content alternates key and value, so even indices are keys; for Content [k0, v0,
    // k1, v1], only k0 and k1 are tested.
    if (n.Kind == yaml::NodeKind::Mapping && i % 2 == 0 && ExplicitKey(n.Content[i])) return true;
    if (HasExplicitEntry(n.Content[i])) return true;
  }
  return false;
}

// A key written in the explicit form that holds another such entry.
bool HasNestedExplicitKey(const yaml::Node& n) {
  for (size_t i = 0; i < n.Content.size(); ++i) {
    const yaml::Node& c = n.Content[i];
    // The outer key must itself be explicit and also contain an explicit entry, which is the shape
    // of the probe "?\n  ? a\n  : b\n: c" below.
    if (n.Kind == yaml::NodeKind::Mapping && i % 2 == 0 && ExplicitKey(c) && HasExplicitEntry(c)) return true;
    if (HasNestedExplicitKey(c)) return true;
  }
  return false;
}

}  // namespace

bool LeaveOutOfYAML(std::string_view text) {
  // The length of 10 keeps the NUL inside the view. If the parse reports no error, the reader
  // stopped at the NUL, so inputs containing a NUL are skipped.
  static const bool truncatesAtNul = !yaml::ParseStream(std::string_view("a: 1\0b: 2\n", 10)).Error;
  if (truncatesAtNul && text.find('\0') != std::string_view::npos) return true;

  // Each probe runs once per process. If the reader no longer shows a fault, its filter turns off
  // and nothing is left out for it.
  static const bool overrunsBlockScalars = [] {
    yaml::Stream s = yaml::ParseStream("  : |\n  s\n   \n   \n   t:");
    return !s.Documents.empty() && HasBrokenBlockScalar(s.Documents[0]);
  }();
  static const bool misreadsNestedExplicitKeys = [] {
    yaml::Stream s = yaml::ParseStream("?\n  ? a\n  : b\n: c\n");
    // A correct read gives one mapping holding one key and one value, so Content has 2 nodes; any
    // other count shows the fault.
    return s.Documents.empty() || s.Documents[0].Content.size() != 2;
  }();
  // When neither fault shows, the input is not parsed here at all.
  if (!overrunsBlockScalars && !misreadsNestedExplicitKeys) return false;
  yaml::Stream s = yaml::ParseStream(text);
  for (const yaml::Node& d : s.Documents) {
    if (overrunsBlockScalars && HasBrokenBlockScalar(d)) return true;
    if (misreadsNestedExplicitKeys && HasNestedExplicitKey(d)) return true;
  }
  return false;
}

void Check(bool ok, std::string_view what) { Check(ok, what, ""); }

// Prints what, then the detail if there is one, and aborts so the fuzzer records a crash. %.*s is
// used because a string_view need not end in a NUL.
void Check(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "qox fuzz: property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace qox::fuzz
