// Hint lines ("HINT ..." with the word in blue on a terminal) and the hints
// printed at most once per run.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace qox::hints {

// Whether terminal colours are written: on when standard output is a
// terminal, TERM is not "dumb" and NO_COLOR is unset; tests may set it.
bool ColorsEnabled();
void SetColorsEnabled(bool on);

// The key under which a run remembers that a hint was printed.
using HintText = std::string;

// The hints printed so far in one run; the execution context holds one.
class PrintedHints {
 public:
  bool Has(const HintText& key) const { return printed_.contains(key); }
  void Add(const HintText& key) { printed_.insert(key); }

 private:
  std::set<HintText> printed_;
};

// "HINT " (blue when colours are on), the text and a line end. Hints carry
// outside values (a project's name, a build's version, a file name), so the
// text is shown escaped (strutil::PrintableLine): a hint stays on its one line
// and never sends the terminal a control sequence; the colour is added after.
// Write errors are ignored. Once an interrupt ends the run, only the signal
// watcher writes hints: a hint of the command's thread (the next step of
// work the interrupt broke off) would follow the interrupt's line.
void WriteHint(std::ostream& w, std::string_view text);
// WriteHint unless the run already printed the hint under this key.
void ConditionallyPrintHint(PrintedHints& run, std::ostream& w, const HintText& key, std::string_view text);
// The hint with " --name value" appended for each flag.
std::string AddFlagsToHint(std::string hint, const std::map<std::string, std::string>& flags);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called by WriteHint before it writes anything.
inline std::function<void()> beforeHint;
}  // namespace detail
#endif

}  // namespace qox::hints
