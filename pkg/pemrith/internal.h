// The pieces the runners are made of, for the package's own tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::pemrith::detail {

// The private copy of the tool in the temporary directory (TMPDIR, else
// "/tmp"): Dir as the temporary directory was given, Name the file's base
// name, Cleanup removes it (a failure to remove is ignored).
struct TempBinary {
  std::string Dir;
  std::string Name;
  std::function<void()> Cleanup;
};
Result<TempBinary> createBinTempFile(std::string_view image);

// Runs the tool once with args after its name.
struct RunOptions {
  std::vector<std::string> Args;
  std::vector<std::string> Env;  // extra "NAME=value" entries
};
Err invokeBinary(const Call& call, const RunOptions& opts);

// The tool's kind word for a schema element's entity type: "command" for
// "functionOrProcedure", "relationship" for "relationship" when adding,
// else "model".
std::string KindWord(std::string_view entityType, bool adding);

Err addEntity(const Call& call, const AddOpts& opts, std::string_view entityType,
              const std::vector<std::string>& extraArgs);
Err updateEntity(const Call& call, const UpdateOpts& opts, std::string_view entityType);

// A value as a shell would read it back unchanged: as it is when it is a
// plain word (letters, digits and _-.,/:=@%+), else in single quotes with
// each "'" written as '\''. Only the logged command line uses it; the tool
// gets every value as one argument as it is.
std::string quoted(std::string_view value);

}  // namespace qox::pemrith::detail
