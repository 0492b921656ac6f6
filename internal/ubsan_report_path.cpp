// Built into every executable of the sanitized build only (CMakeLists.txt).
//
// g++ links the undefined-behaviour sanitizer's runtime as a library of its
// own beside the address sanitizer's, and both export
// __sanitizer_set_report_path: the call the undefined-behaviour runtime
// makes at its start to honour log_path reaches the address sanitizer's
// copy, so its reports go to standard error whatever UBSAN_OPTIONS says.
// This sets its path on its own copy, from log_path in UBSAN_OPTIONS, so
// that its reports are files as the address sanitizer's are (the test runner
// looks for them there).
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace qox::internal::ubsan_report_path {
namespace {

// The value of log_path in a sanitizer's options: options are split at
// spaces, commas and colons; a value may be quoted.
std::string LogPath(std::string_view options) {
  std::string path;
  for (size_t at = 0; (at = options.find("log_path=", at)) != std::string_view::npos; at += 9) {
    if (at != 0 && std::string_view(" ,:\t\n").find(options[at - 1]) == std::string_view::npos) continue;
    std::string_view value = options.substr(at + 9);
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
      size_t end = value.find(value[0], 1);
      path = std::string(value.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    } else {
      path = std::string(value.substr(0, value.find_first_of(" ,:\t\n")));
    }
  }
  return path;
}

__attribute__((constructor)) void SetUBSanReportPath() {
  const char* options = std::getenv("UBSAN_OPTIONS");
  if (options == nullptr) return;
  const std::string path = LogPath(options);
  if (path.empty()) return;
  void* runtime = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (runtime == nullptr) return;
  if (auto set = reinterpret_cast<void (*)(const char*)>(dlsym(runtime, "__sanitizer_set_report_path"))) {
    set(path.c_str());
  }
  dlclose(runtime);
}

}  // namespace
}  // namespace qox::internal::ubsan_report_path
