#include "pkg/process/process.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace qox::process {

void Exit(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace qox::process
