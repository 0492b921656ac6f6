// qox-pemrith: the metadata tool that qox carries inside itself and runs for
// one command line at a time (see cli.h for the lines it knows).
#include <iostream>
#include <string>
#include <vector>

#include "tools/pemrith/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return qox::pemrith::tool::Main(args, std::cout, std::cerr);
}
