/*
 * Turns ignore-file text into cleaned pattern strings (ReadAll), compiles each into an RE2
 * expression that must match a whole path (New through toRegexp), and tests a path against them
 * (MatchesOrParentMatches). New fills patterns_ once, in the order given. Matching only reads
 * patterns_. A path is tested together with each of its parent directories, and patterns are
 * applied in order, so a later pattern can override an earlier one.
 */
#include "pkg/ignorefile/ignorefile.h"

#include <re2/re2.h>

#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

namespace qox::ignorefile {

namespace {

// A pattern as a regular expression matching whole paths.
Result<std::string> toRegexp(std::string_view p) {
  // The same message covers a trailing "\" and an unclosed class, both outside and inside a class.
  auto bad = [&] { return Fail(Errorf("syntax error in pattern %q", std::string(p))); };
  std::string re;
  size_t i = 0;
  while (i < p.size()) {
    char ch = p[i++];
    if (ch == '*') {
      if (i < p.size() && p[i] == '*') {
        ++i;
        if (i < p.size() && p[i] == '/') ++i;  // "**/" is "**"
        re += i == p.size() ? ".*" : "(.*/)?";
      } else {
        re += "[^/]*";
      }
    } else if (ch == '?') {
      re += "[^/]";
    } else if (ch == '\\') {
      if (i == p.size()) return bad();
      // The escaped character is quoted for RE2, so "\*" matches only a literal "*".
      re += RE2::QuoteMeta(std::string_view(&p[i++], 1));
    } else if (ch == '[') {
      std::string cls = "[";
      // Both "!" and "^" become RE2's negation "^".
      if (i < p.size() && (p[i] == '^' || p[i] == '!')) {
        cls += '^';
        ++i;
      }
      bool closed = false, first = true;
      while (i < p.size()) {
        char c = p[i++];
        // A "]" right after the opening "[" (or after the negation) is taken as a member, not as
        // the end.
        if (c == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (c == '\\') {
          if (i == p.size()) return bad();
          c = p[i++];
        }
        // A "-" stays a range operator only with a member before it and a non-"]" character after
        // it, so "[a-c]" is a range and a "-" at the end is literal.
        if (c == '-' && cls.size() > 1 && i < p.size() && p[i] != ']') {
          cls += '-';
          continue;
        }
        // Characters that are special inside an RE2 class are escaped so they stay literal
        // members.
        if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') cls += '\\';
        cls += c;
      }
      // Input ran out before "]", as in "[abc".
      if (!closed) return bad();
      re += cls + "]";
    } else {
      // Every other character is quoted, so "a.b" does not match "axb".
      re += RE2::QuoteMeta(std::string_view(&p[i - 1], 1));
    }
  }
  return re;
}

}  // namespace

Result<std::vector<std::string>> ReadAll(std::string_view text) {
  std::vector<std::string> out;
  bool firstLine = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only the first line may start with the UTF-8 byte order mark.
    if (firstLine && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    firstLine = false;
    // Comments are checked before trimming, so "  # x" is kept as a pattern.
    if (line.starts_with("#")) continue;
    std::string pattern = strutil::TrimSpace(line);
    if (pattern.empty()) continue;
    bool invert = pattern[0] == '!';
    if (invert) {
      // Blanks after the "!" are trimmed too: "! keep.txt " becomes "!keep.txt".
      pattern = strutil::TrimSpace(std::string_view(pattern).substr(1));
      if (pattern.empty()) return Fail(NewError("illegal exclusion pattern: \"!\""));
    }
    pattern = fsutil::CleanPath(pattern);
    // A leading "/" is dropped unless the pattern is "/" alone, so "/abs" matches like "abs".
    if (pattern.size() > 1 && pattern[0] == '/') pattern.erase(0, 1);
    out.push_back(invert ? "!" + pattern : pattern);
  }
  return out;
}

PatternMatcher::~PatternMatcher() = default;

Result<std::shared_ptr<PatternMatcher>> PatternMatcher::New(const std::vector<std::string>& patterns) {
  std::shared_ptr<PatternMatcher> pm(new PatternMatcher());
  for (const std::string& raw : patterns) {
    // Trimming and cleaning are repeated here, so strings that did not come from ReadAll are also
    // accepted.
    std::string p = strutil::TrimSpace(raw);
    if (p.empty()) continue;
    Pattern pat;
    if (p[0] == '!') {
      if (p.size() == 1) return Fail(NewError("illegal exclusion pattern: \"!\""));
      pat.Exclusion = true;
      p.erase(0, 1);
    }
    pat.Text = fsutil::CleanPath(p);
    auto re = toRegexp(pat.Text);
    if (!re) return Fail(re.error());
    RE2::Options opts;
    // With logging off, a bad expression shows up only through ok(). dot_nl lets ".*" also cross
    // newlines inside names.
    opts.set_log_errors(false);
    opts.set_dot_nl(true);
    pat.Re = std::make_shared<RE2>(*re, opts);
    // An expression that RE2 refuses gets the same message as one that toRegexp refuses.
    if (!pat.Re->ok()) return Fail(Errorf("syntax error in pattern %q", pat.Text));
    pm->patterns_.push_back(std::move(pat));
  }
  return pm;
}

Result<bool> PatternMatcher::MatchesOrParentMatches(std::string_view path) const {
  // The path is cleaned like the patterns, so "./a/b/" is tested as "a/b".
  const std::string file = fsutil::CleanPath(std::string(path));
  // The parent directories, shortest first: "a", "a/b" for "a/b/c".
  std::vector<std::string_view> parents;
  for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    parents.push_back(std::string_view(file).substr(0, slash));
  }
  bool matched = false;
  for (const Pattern& p : patterns_) {
    // An inclusion cannot change a match, nor an exception a miss.
    if (p.Exclusion != matched) continue;
    // Trace for "data" then "!data/keep" with "data/keep/inner": "data" matches the parent "data",
    // so matched is true. The exception then matches the parent "data/keep", so matched becomes
    // false.
    bool match = RE2::FullMatch(file, *p.Re);
    for (size_t i = 0; !match && i < parents.size(); ++i) match = RE2::FullMatch(parents[i], *p.Re);
    if (match) matched = !p.Exclusion;
  }
  // Never fails. A path that no pattern matches, or an empty pattern list, gives false.
  return matched;
}

}  // namespace qox::ignorefile
