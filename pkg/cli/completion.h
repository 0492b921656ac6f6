// Shell completion: the scripts that the `completion` command prints, and the
// hidden request command "__complete" (alias "__completeNoDesc") that they
// call with the words typed so far. Its answer is one candidate per line
// ("value" or "value<TAB>description") and a last line ":<directive>".
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pkg/cli/command.h"

namespace qox::cli {

inline constexpr const char* kCompleteCmdName = "__complete";
inline constexpr const char* kCompleteNoDescCmdName = "__completeNoDesc";

// The candidates for the words after the program name; the last word is the
// one being completed (empty when the cursor follows a blank).
Completions GetCompletions(Command& root, const Args& words);

void GenBashCompletion(const Command& root, std::ostream& w, bool descriptions);
void GenZshCompletion(const Command& root, std::ostream& w, bool descriptions);
void GenFishCompletion(const Command& root, std::ostream& w, bool descriptions);
void GenPowerShellCompletion(const Command& root, std::ostream& w, bool descriptions);

// A ValidArgsFunction that offers nothing and no file names.
Completions NoFileCompletions(Command&, const Args&, std::string_view);

}  // namespace qox::cli
