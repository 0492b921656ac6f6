/*
 * Decides once per process whether hint lines are coloured, and writes hint lines, optionally at
 * most once per run under a key kept in PrintedHints. The colour decision lives in g_colors, which
 * SetColorsEnabled can override at any time.
 */
#include "pkg/hints/hints.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/strutil/strutil.h"

namespace qox::hints {

namespace {
// -1 until decided.
std::atomic<int> g_colors{-1};

// NO_COLOR set to any value, even empty, turns colours off before TERM or the terminal is looked
// at.
bool DetectColors() {
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term && std::strcmp(term, "dumb") == 0) return false;
  return isatty(STDOUT_FILENO) == 1;
}
}  // namespace

bool ColorsEnabled() {
  int v = g_colors.load();
  // Two threads that both find -1 each detect and store the same answer, so the race is harmless.
  if (v < 0) {
    v = DetectColors() ? 1 : 0;
    g_colors.store(v);
  }
  return v == 1;
}

void SetColorsEnabled(bool on) { g_colors.store(on ? 1 : 0); }

void WriteHint(std::ostream& w, std::string_view text) {
#ifdef QOX_TEST_HOOKS
  if (detail::beforeHint) detail::beforeHint();
#endif
  // After an interrupt, only the signal watcher's thread still writes hints.
  if (process::Interrupted() && !process::IsSignalWatcher()) return;
  if (ColorsEnabled()) {
    w << "\x1b[34mHINT \x1b[0m";
  } else {
    w << "HINT ";
  }
  w << strutil::PrintableLine(text) << "\n";
  w.flush();
  // Clears any failure bits from the writes so that the ignored error does not silence later
  // writes to the stream.
  w.clear();
}

void ConditionallyPrintHint(PrintedHints& run, std::ostream& w, const HintText& key, std::string_view text) {
  if (run.Has(key)) return;
  WriteHint(w, text);
  run.Add(key);
}

std::string AddFlagsToHint(std::string hint, const std::map<std::string, std::string>& flags) {
  for (const auto& [k, v] : flags) hint += Sprintf(" --%s %s", k, v);
  return hint;
}

}  // namespace qox::hints
