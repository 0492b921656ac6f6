#!/usr/bin/env bash
# The redactor benchmark in one command:
#   bench/redact.sh        (REPEAT=N for the best of N runs, default 5)
# Builds the release configuration and runs bench_redact, which prints MB/s
# and the ratio to plain words for each shape of text, at 64 KiB and 1 MiB.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_redact
"$build/bench_redact" --repeat "${REPEAT:-5}"
