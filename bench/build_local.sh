#!/usr/bin/env bash
# The local-build benchmark in one command:
#   bench/build_local.sh [SUBGRAPHS MODELS FIELDS]   (default 10 200 20, about 16 MB)
# Builds the release configuration, generates the project under build/bench
# (once per size) and times `qox supergraph build local` against a loopback
# fake of the control plane, beside the build-document figure of the same
# project (bench/build_local.py). REPEAT sets the number of timed runs
# (default 5), JOBS the build's parallel jobs (default 3).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
subgraphs=${1:-10} models=${2:-200} fields=${3:-20}
"$root/scripts/setup"
build="$root/build/release"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target qox bench_build_document
project="$root/build/bench/metadata-${subgraphs}x${models}x${fields}"
if [ ! -f "$project/trelvo.yaml" ]; then
  rm -rf "$project"
  python3 "$root/bench/gen_metadata.py" "$project" --subgraphs "$subgraphs" --models "$models" --fields "$fields"
fi
python3 "$root/bench/build_local.py" "$build/qox" "$build/bench_build_document" "$project" --repeat "${REPEAT:-5}"
