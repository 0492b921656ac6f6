#!/usr/bin/env bash
# The build-document benchmark in one command:
#   bench/build_document.sh [SUBGRAPHS MODELS FIELDS]   (default 10 200 20, about 16 MB)
# Builds the release configuration, generates the project under build/bench
# (once per size) and runs bench_build_document on it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
subgraphs=${1:-10} models=${2:-200} fields=${3:-20}
"$root/scripts/setup"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_build_document
project="$root/build/bench/metadata-${subgraphs}x${models}x${fields}"
if [ ! -f "$project/supergraph.yaml" ]; then
  python3 "$root/bench/gen_metadata.py" "$project" --subgraphs "$subgraphs" --models "$models" --fields "$fields"
fi
"$build/bench_build_document" "$project" --repeat "${REPEAT:-5}"
