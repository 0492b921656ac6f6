// Questions asked on the terminal: yes/no, pick one of a list, free text, and
// the standard confirmations before a deletion or a build with a config file
// that looks meant for the other target.
//
// Prompts read keys from a terminal of our own in raw mode (standard input by
// default) and draw on standard error (standard output when only that one is
// a terminal), so that a command's standard output stays clean. When the
// input is not a terminal, on Ctrl-C and at the end of input, a prompt fails
// with an error record whose Op names it ("util.GetYesNoPromptWithDefault",
// ...) and whose cause is ErrNotTerminal, ErrInterrupt or ErrEOF. Ctrl-C
// also ends the run as an interrupt signal does (process::Interrupt), and
// once the run is being ended every prompt fails at once with ErrInterrupt.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error/error.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"

namespace qox::cmdprompter {

// Where a prompt reads keys and draws. out < 0 picks standard error when it
// is a terminal, else standard output when that is one, else standard error.
struct Terminal {
  int in = 0;
  int out = -1;
};

// "standard input is not a terminal"
Err ErrNotTerminal();
// "interrupt" (Ctrl-C)
Err ErrInterrupt();
// "EOF" (Ctrl-D on an empty answer, or the terminal went away)
Err ErrEOF();
// "please provide options to select from"
Err ErrNoOptions();

// The ways out of a run that leave a prompt open (the signal watcher, the
// crash watcher) leave the terminal as it was found; both are harmless when
// no prompt is open, and neither is for a signal handler.
//
// EndPromptDrawing ends what an open prompt drew: its line ended when it
// left it open (a question waiting for its answer), so that what is written
// next starts on a line of its own, and the cursor shown again when it hid
// it, both on the prompt's own output. Once the run is being ended
// (process::Interrupted), the prompt draws nothing after it. Its settings
// stay: a key typed meanwhile still goes to the prompt, not to the
// terminal's echo or its signals.
void EndPromptDrawing();
// RestoreTerminal does the same and puts back the settings the prompt
// changed. It also runs at process::Exit.
void RestoreTerminal();

// Text styles of the terminal (see Styled below).
enum class Style { Plain, Bold, Warning, WarningB, Success };

// Yes/no; Enter alone gives the default; y, yes, n, no in any letter case.
// The question is shown in the style.
Result<bool> GetYesNoPromptWithDefault(const std::string& question, bool defaultYes, const Terminal& term = {},
                                       Style style = Style::Plain);
// Yes/no with default yes.
Result<bool> GetYesNoPrompt(const std::string& question, const Terminal& term = {});
// One of the options, chosen with the arrow keys and Enter.
Result<std::string> GetSelectPrompt(const std::string& message, const std::vector<std::string>& options,
                                    const Terminal& term = {});
Result<std::string> GetInputPrompt(const std::string& message, const Terminal& term = {});
// Enter alone gives defaultText.
Result<std::string> GetInputPromptWithDefault(const std::string& message, const std::string& defaultText,
                                              const Terminal& term = {});

namespace detail {
// The index chosen; the terminal's own errors, not wrapped.
Result<size_t> Select(const std::string& message, const std::vector<std::string>& options, const Terminal& term);
}  // namespace detail

// One of items, shown by their labels. When several items share the chosen
// label, the first of them is returned.
template <class T>
Result<T> GetGenericSelectPrompt(const std::string& message, const std::vector<T>& items,
                                 const std::function<std::string(const T&)>& label, const Terminal& term = {}) {
  std::vector<std::string> options;
  options.reserve(items.size());
  for (const T& item : items) options.push_back(label(item));
  auto chosen = detail::Select(message, options, term);
  if (!chosen) return Fail(interror::E("util.GetGenericSelectPrompt", chosen.error()));
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == options[*chosen]) return items[i];
  }
  return items.front();
}

// Asks question (default yes) unless noPrompt. "No" is the error
// "Operation cancelled. %s %q was not deleted." with kind and name; a prompt
// failure is returned as it is.
Err ConfirmDelete(bool noPrompt, const std::string& kind, const std::string& name, const std::string& question,
                  const Terminal& term = {});
// "Are you sure that you want to delete the %s %q? This action is irreversible."
Err ConfirmDeleteResource(bool noPrompt, const std::string& kind, const std::string& name, const Terminal& term = {});
// "Are you sure that you want to delete the %s %q from Project %q? This action is irreversible."
Err ConfirmDeleteResourceOnProject(bool noPrompt, const std::string& kind, const std::string& name,
                                   const std::string& project, const Terminal& term = {});

// For a config path that looks meant for the other target ("local" in it for
// a cloud build, "cloud" for a local one): logs a warning and asks whether to
// go on. Other paths proceed without a question. A prompt failure gives
// false and "prompt error: %w". Callers skip this under --no-prompt.
Result<bool> ConfirmSupergraphConfig(const std::string& path, const std::string& target, bool fromContext,
                                     const log::Logger& logger, const Terminal& term = {});

// The text as the terminal shows it, escaped (strutil::PrintableLine: no
// control sequence, no line break of its own), then in the style; without
// the style when standard output cannot show it (not a terminal, or NO_COLOR
// set). Lines of a command that hold outside values (file names from the
// user's project, names from their documents) are written through these, so
// that only our own styling reaches the terminal. Prompts style their
// question the same way.
std::string Styled(Style style, std::string_view text);
std::string Plain(std::string_view text);
std::string Bold(const std::string& text);
std::string Warning(const std::string& text);
std::string WarningB(const std::string& text);
std::string Success(const std::string& text);

}  // namespace qox::cmdprompter
