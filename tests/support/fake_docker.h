// A fake `docker` for the dependency checks, steered by variables of the
// run's environment: FAKE_SERVER ("yes": `docker version` names a server and
// succeeds; otherwise it names none, complains on standard error and fails),
// FAKE_COMPOSE (what `docker compose version --short` prints, padded with
// blanks; empty: the plugin is missing), FAKE_CONTEXT (the name of the
// current context in `docker context ls`) and FAKE_DOCKER_ARGS (when set, a
// file that receives the arguments of each call, one per line).
#pragma once

#include <sstream>
#include <string>

#include "tests/support/harness.h"

namespace qox::testing {

inline constexpr const char* kFakeDocker = R"(
[ -z "$FAKE_DOCKER_ARGS" ] || printf '%s\n' "$@" > "$FAKE_DOCKER_ARGS"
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

// A fake `docker` for the connector commands that start a connector: each
// call's argument vector and environment are kept in FAKE_DOCKER_DIR
// (callN.args, callN.env); `compose run` starts FAKE_CONNECTOR (a loopback
// connector answering from the fixture files in FAKE_FIXTURES) on the
// published port and prints the container id (FAKE_CONTAINER_ID, cid-1234
// by default), and `rm` stops it. FAKE_COMPOSE_FAIL makes compose fail
// printing its environment (FAKE_COMPOSE_TAIL bytes more after it),
// FAKE_RM_SLOW makes `rm` take a second and FAKE_RM_FAIL fail.
inline constexpr const char* kFakeComposeDocker = R"SH(
n=$(ls "$FAKE_DOCKER_DIR" | grep -c '\.args$')
printf '%s\n' "$@" > "$FAKE_DOCKER_DIR/call$n.args"
env > "$FAKE_DOCKER_DIR/call$n.env"
case "$1" in
  compose)
    [ -z "$FAKE_COMPOSE_FAIL" ] || {
      echo "compose went wrong in:" >&2; env >&2
      [ -z "$FAKE_COMPOSE_TAIL" ] || { echo "GITHUB_TOKEN=$GITHUB_TOKEN" >&2; head -c "$FAKE_COMPOSE_TAIL" /dev/zero | tr '\0' '.' >&2; }
      exit 1; }
    port=""; prev=""
    for a in "$@"; do [ "$prev" = "--publish" ] && port="${a%%:*}"; prev="$a"; done
    "$FAKE_CONNECTOR" "$port" "$FAKE_FIXTURES" >/dev/null 2>&1 &
    echo $! > "$FAKE_DOCKER_DIR/container.pid"
    echo "Building the connector" >&2
    echo "${FAKE_CONTAINER_ID:-cid-1234}";;
  rm)
    [ -z "$FAKE_RM_SLOW" ] || { echo "removing $2"; sleep 1; }
    kill "$(cat "$FAKE_DOCKER_DIR/container.pid")" 2>/dev/null
    rm -f "$FAKE_DOCKER_DIR/container.pid"
    [ -z "$FAKE_RM_FAIL" ] || { echo "no such container" >&2; exit 1; }
    echo "$2";;
  run)
    echo "plugin ran";;
esac
)SH";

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
