// What the tests of the metadata tool run it through: its entry point, called
// in process with the arguments given, its two streams caught.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/pemrith/cli.h"

namespace qox::pemrith::tool {

struct Outcome {
  int status;
  std::string out, err;
};

inline Outcome RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = Main(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace qox::pemrith::tool
