// Ignore files in the ".dockerignore" syntax, and matching paths against
// their patterns.
//
//   auto patterns = ignorefile::ReadAll(text);   // "# comment", "!keep", "**/*.log", ...
//   auto pm = ignorefile::PatternMatcher::New(*patterns);
//   auto excluded = pm->MatchesOrParentMatches("logs/app/out.log");
//
// Syntax: one pattern a line; lines starting with "#" are comments; blank
// lines are skipped; surrounding blanks are trimmed; a leading "!" makes an
// exception that takes back what earlier patterns matched. Patterns are
// cleaned as paths ("./a/" is "a", a leading "/" is dropped) and match paths
// relative to the root with "/" as separator. "*" matches any run of
// characters but "/", "?" one character but "/", "[...]" one character of a
// class ("[^...]" or "[!...]" one outside it), "**" any number of directories
// (also none), and "\" takes the next character literally. The last pattern
// that matches decides.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace re2 {
class RE2;
}

namespace qox::ignorefile {

// The patterns of an ignore file's text, cleaned, in order; an exception
// keeps its "!". A "!" with nothing after it is refused.
Result<std::vector<std::string>> ReadAll(std::string_view text);

class PatternMatcher {
 public:
  // Compiles the patterns (as ReadAll gives them; blank ones are skipped).
  // "illegal exclusion pattern: \"!\"" for a lone "!", "syntax error in
  // pattern %q" for one that does not compile (an unclosed class, a trailing
  // "\").
  static Result<std::shared_ptr<PatternMatcher>> New(const std::vector<std::string>& patterns);
  ~PatternMatcher();

  // Whether path (relative, "/"-separated) is excluded: the last pattern
  // that matches it, or one of its parent directories, is not an exception.
  Result<bool> MatchesOrParentMatches(std::string_view path) const;

 private:
  struct Pattern {
    std::string Text;
    bool Exclusion = false;
    std::shared_ptr<re2::RE2> Re;
  };
  PatternMatcher() = default;
  std::vector<Pattern> patterns_;
};

}  // namespace qox::ignorefile
