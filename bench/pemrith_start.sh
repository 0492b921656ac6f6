#!/usr/bin/env bash
# What one run of the metadata tool costs before it does any work, in one
# command:
#   bench/pemrith_start.sh [BUILD_DIR]   (default build/release, built first)
# Prints the shared libraries the tool needs, the number of qox::commands::
# functions linked into it, the size of the image qox carries (and writes to
# TMPDIR on every tool run), and the best of REPEAT runs (default 20) of its
# smallest command (compatibility-config-date) from that image under
# /usr/bin/time: CPU time (user + system) and peak resident memory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
  "$root/scripts/setup" >&2
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${JOBS:-3}" --target qox-pemrith pemrith-image >/dev/null
fi
tool="$build/qox-pemrith"
image="$build/generated/pemrith/qox-pemrith.image"
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "shared libraries needed: $(wc -l <<<"$needed") ($(tr '\n' ' ' <<<"$needed"))"
echo "qox::commands:: functions: $(nm -C --defined-only "$tool" | grep -c ' [TtWw] qox::commands::' || true)"
echo "image size: $(stat -c %s "$image") bytes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$image" "$work/qox-pemrith"
chmod 700 "$work/qox-pemrith"
best_cpu="" best_rss=""
for _ in $(seq "${REPEAT:-20}"); do
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$work/qox-pemrith" compatibility-config-date >/dev/null
  read -r user sys rss <"$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')
  if [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ]; then best_cpu=$cpu; fi
  if [ -z "$best_rss" ] || [ "$rss" -lt "$best_rss" ]; then best_rss=$rss; fi
done
echo "start, best of ${REPEAT:-20}: ${best_cpu} ms CPU, ${best_rss} KiB peak RSS"
