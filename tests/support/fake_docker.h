// A fake `docker` for the dependency checks, steered by variables of the
// run's environment: FAKE_SERVER ("yes": `docker version` names a server and
// succeeds; otherwise it names none, complains on standard error and fails),
// FAKE_COMPOSE (what `docker compose version --short` prints, padded with
// blanks; empty: the plugin is missing) and FAKE_CONTEXT (the name of the
// current context in `docker context ls`).
#pragma once

#include <sstream>
#include <string>

#include "tests/support/harness.h"

namespace qox::testing {

inline constexpr const char* kFakeDocker = R"(
case "$1" in
  version)
    if [ "$FAKE_SERVER" = yes ]; then echo '{"Client":{"Version":"27.1.1"},"Server":{"Version":"27.1.1"}}'; exit 0; fi
    echo '{"Client":{"Version":"27.1.1"},"Server":null}'
    echo 'Cannot connect to the Docker daemon' >&2
    exit 1;;
  compose)
    [ -n "$FAKE_COMPOSE" ] || exit 1
    echo "  $FAKE_COMPOSE  ";;
  context)
    echo '{"Current":false,"Name":"default"}'
    echo "{\"Current\":true,\"Name\":\"$FAKE_CONTEXT\"}";;
esac
)";

// Writes the fake into bin and makes it the only program on the sandbox's
// PATH (the machine's own docker must not answer), with a running engine,
// Docker Compose 2.29.1-desktop.1 and the context "default".
inline void UseFakeDocker(Sandbox& box, const fs::path& bin) {
  WriteProgram(bin, "docker", kFakeDocker);
  box.env["PATH"] = bin.string();
  box.env["FAKE_SERVER"] = "yes";
  box.env["FAKE_COMPOSE"] = "2.29.1-desktop.1";
  box.env["FAKE_CONTEXT"] = "default";
}

// The result cell of a criterion's row in doctor's table; "" when the row
// is not shown.
inline std::string DoctorResult(const std::string& out, const std::string& criterion) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("| " + criterion + " ")) continue;
    size_t a = line.find('|', 1), b = line.find('|', a + 1);
    std::string cell = line.substr(a + 1, b - a - 1);
    return cell.substr(1, cell.find_last_not_of(' '));
  }
  return "";
}

}  // namespace qox::testing
