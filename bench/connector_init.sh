#!/usr/bin/env bash
# The connector-init benchmark in one command:
#   bench/connector_init.sh [FILES...]        (default 2002 20002)
#   BASE=be4b8d7 bench/connector_init.sh      (the same beside a revision)
# Builds the release configuration's bench_connector_init, makes under
# build/bench a connector package of FILES small files (ten to a directory,
# three levels deep, as a template's sources are) and a project, and prints
# for each size the least CPU time (user + system, of REPEAT runs, default
# 3) of unpacking it as `connector init` does and the least peak memory,
# then the same for a run whose undo takes it all back. With BASE, the
# revision's sources are exported (git archive) to build/bench/src-BASE,
# built there with the same driver, and each line gets the ratio to it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2002 20002)
"$root/scripts/setup"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
build() {  # SOURCE BUILD
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build "$2" -j "${JOBS:-3}" --target bench_connector_init >/dev/null
}
build "$root" "$root/build/release"
drivers=("$root/build/release/bench_connector_init")
if [ -n "${BASE:-}" ]; then
  src="$root/build/bench/src-$BASE"
  if [ ! -f "$src/CMakeLists.txt" ]; then
    mkdir -p "$src"
    git -C "$root" archive "$BASE" | tar -x -C "$src"
  fi
  cp "$root/bench/connector_init.cpp" "$src/bench/"
  build "$src" "$src/build/release"
  drivers+=("$src/build/release/bench_connector_init")
fi
work="$root/build/bench/connector-init"
mkdir -p "$work"
for n in "${sizes[@]}"; do
  archive="$work/package-$n.tgz"
  if [ ! -f "$archive" ]; then
    python3 - "$archive" "$n" <<'PY'
import io, sys, tarfile
path, n = sys.argv[1], int(sys.argv[2])
with tarfile.open(path, "w:gz") as tar:
    def add(name, data):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(data))
    add(".trelvo-connector/connector-metadata.yaml", b"packagingDefinition:\n  type: ManagedDockerBuild\n")
    for i in range(n - 1):
        add(f"src/pkg{i // 100}/mod{i // 10 % 10}/file{i}.ts",
            (f"export const value{i} = {i};\n" * 8).encode())
PY
  fi
  for mode in write undo; do
    line="$n files, $mode:"
    base=""
    for d in "${drivers[@]}"; do
      best=""
      for _ in $(seq "${REPEAT:-3}"); do
        project="$work/project"
        rm -rf "$project" && mkdir -p "$project/app" && echo "kind: Project" >"$project/trelvo.yaml"
        out=$("$d" "$archive" "$project" $([ "$mode" = undo ] && echo --undo))
        cpu=$(echo "$out" | awk '{print $2}') rss=$(echo "$out" | awk '{print $4}')
        # The least of each: CPU time and peak memory.
        if [ -z "$best" ]; then
          best="$cpu $rss"
        else
          best=$(awk -v c="$cpu" -v r="$rss" -v bc="${best% *}" -v br="${best#* }" \
            'BEGIN{print (c<bc?c:bc), (r<br?r:br)}')
        fi
      done
      cpu=${best% *} mb=$(awk -v k="${best#* }" 'BEGIN{printf "%.1f", k/1024}')
      if [ -z "$base" ]; then
        line+=" cpu ${cpu}s peak ${mb} MB"
        base="$cpu ${best#* }"
      else
        line+=" | base cpu ${cpu}s peak ${mb} MB ($(awk -v a="${base% *}" -v b="$cpu" -v r="${base#* }" -v s="${best#* }" \
          'BEGIN{printf "%.2fx cpu, %.2fx memory", a/b, r/s}'))"
      fi
    done
    echo "$line"
  done
done
rm -rf "$work/project"
