#!/usr/bin/env bash
# The redactor benchmark in one command:
#   bench/redact.sh        (REPEAT=N for the best of N runs, default 5)
# Builds the release configuration and runs bench_redact, which prints MB/s
# and the ratio to plain words for each shape of text, at 64 KiB and 1 MiB,
# in repeated passes and in the first pass of a fresh process. It runs on one
# core (CORE=N, default 0) where taskset is installed: the ratios are
# measured in turns, but a run that moves between cores measures its moves.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_redact
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${CORE:-0}"); fi
"${pin[@]}" "$build/bench_redact" --repeat "${REPEAT:-5}"
