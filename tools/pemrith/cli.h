// The metadata tool's command line. Each line the tool knows is one entry of
// the table in lines.cpp: its fixed words, the names of the values that
// follow them, the options it takes and the function that runs it (in a file
// of its own). Adding a line is adding that file and the entry.
//
// Words and options may come in any order: an argument that starts with
// "--" names an option, and the argument after it is the option's value,
// whatever it holds (empty, or starting with "--" itself). Every other
// argument is a word.
//
// Exit statuses: 0 done; 1 the line failed ("error: <message>" on standard
// error); 2 a command line no line matches (the usage on standard error).
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::pemrith::tool {

// One run of a line: its values and options, and the output streams.
struct Invocation {
  std::vector<std::string> Values;               // after the line's words, in order
  std::map<std::string, std::string> Options;    // option name (no "--") -> value
  std::ostream& Out;
  std::ostream& Err;

  // The option's value; "" when it was not given.
  std::string Option(std::string_view name) const;
};

struct OptionSpec {
  std::string_view Name;  // without "--"
  bool Required = false;
};

struct Line {
  std::vector<std::string_view> Words;   // e.g. {"internal", "show", "dataconnectorlink"}
  size_t Values = 0;                     // how many values follow the words
  std::vector<OptionSpec> Options;       // the options it accepts
  std::string_view Usage;                // its usage line, after the program's name
  std::function<Err(const Invocation&)> Run;
};

// The lines the tool knows (lines.cpp).
const std::vector<Line>& Lines();

// The usage text: every line's usage.
std::string Usage();

// Runs the command line args (without the program's name); returns the exit
// status.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qox::pemrith::tool
