#!/usr/bin/env bash
# Peak memory and time of qox on large inputs, in one command:
#   bench/large_inputs.sh CASE [ARGS...]
# (CASE: link, rename, shapes, capabilities, artifact, errors).
# Builds the release configuration and runs bench/large_inputs.py on it;
# ARGS go to the script (--mb N, --shape S, --keys N, --errors N, --repeat N).
# JOBS sets the build's parallel jobs (default 3). "shapes" prints time and
# peak memory of the link refresh and the rename for each shape of their
# input, at 5 MB and 20 MB; "capabilities" the first and the second refresh
# of a link whose capabilities hold one object of 10,000 and of 40,000 keys.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup"
build="$root/build/release"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target qox
python3 "$root/bench/large_inputs.py" "$build/qox" "$@"
