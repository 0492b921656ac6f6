/*
 * Splits the arguments into words and options, picks the first line of the table whose fixed
 * words, number of values and options fit, runs it, and turns the outcome into an exit status.
 * Parse never looks at the table. A malformed command line and one that no line matches both end
 * with the usage on the error stream and status 2.
 */
#include "tools/pemrith/cli.h"

#include <algorithm>
#include <optional>

#include "pkg/strutil/strutil.h"

namespace qox::pemrith::tool {

namespace {

constexpr const char* kProgram = "qox-pemrith";

struct Parsed {
  std::vector<std::string> Words;
  std::map<std::string, std::string> Options;
};

// nullopt: an option without a value, or one given twice.
std::optional<Parsed> Parse(const std::vector<std::string>& args) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      p.Words.push_back(a);
      continue;
    }
    // An option that is the last argument has no value, and the whole command line is rejected.
    if (i + 1 >= args.size()) return std::nullopt;
    // emplace fails when the same option name comes a second time, which also rejects the command
    // line. An argument of just "--" names the option whose name is empty.
    if (!p.Options.emplace(a.substr(2), args[i + 1]).second) return std::nullopt;
    ++i;
  }
  return p;
}

bool Matches(const Line& line, const Parsed& p) {
  // The words must be exactly the line's fixed words followed by its values. For example, a line
  // of two words and one value takes three words, and the first two must be the fixed ones.
  if (p.Words.size() != line.Words.size() + line.Values) return false;
  if (!std::equal(line.Words.begin(), line.Words.end(), p.Words.begin())) return false;
  for (const auto& [name, value] : p.Options) {
    (void)value;
    bool known = std::any_of(line.Options.begin(), line.Options.end(),
                             [&](const OptionSpec& o) { return o.Name == name; });
    if (!known) return false;
  }
  // Each given option must be one the line knows, and each required one must be given.
  return std::all_of(line.Options.begin(), line.Options.end(), [&](const OptionSpec& o) {
    return !o.Required || p.Options.contains(std::string(o.Name));
  });
}

}  // namespace

std::string Invocation::Option(std::string_view name) const {
  auto it = Options.find(std::string(name));
  // An option given with an empty value reads the same as one not given.
  return it == Options.end() ? "" : it->second;
}

std::string Usage() {
  std::string text = "usage:\n";
  for (const Line& line : Lines()) {
    text += "  ";
    text += kProgram;
    text += " ";
    text += line.Usage;
    text += "\n";
  }
  return text;
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = Parse(args);
  const Line* match = nullptr;
  if (parsed) {
    // Lines are tried in table order, and the first that fits wins.
    for (const Line& line : Lines()) {
      if (Matches(line, *parsed)) {
        match = &line;
        break;
      }
    }
  }
  if (!match) {
    err << Usage();
    err.flush();
    return 2;
  }
  // The values are the words that follow the line's fixed words.
  Invocation inv{.Values = {parsed->Words.begin() + static_cast<std::ptrdiff_t>(match->Words.size()),
                            parsed->Words.end()},
                 .Options = std::move(parsed->Options),
                 .Out = out,
                 .Err = err};
  Err failure = match->Run(inv);
  // Standard output is flushed before any error is written, so the line's own output comes first
  // when both streams go to one place.
  out.flush();
  if (failure) {
    // Messages name files and values of the project: shown escaped.
    err << strutil::PrintableLine("error: " + failure.Message()) << "\n";
    err.flush();
    return 1;
  }
  return 0;
}

}  // namespace qox::pemrith::tool
