#!/usr/bin/env bash
# Text recognition on a busy computer: the same generated pages recognised
# while busy loops keep every processor of the run occupied, once with the
# application's own thread settings and once with one OpenMP thread (the best
# case under load). A second binary (an older build) can be measured beside it.
# Usage: bench/ocr/busy.sh [pages] [loops per processor] [other ocr_bench]
#   Pin it with taskset to measure on fewer processors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bin/ocr_bench"
pages="${1:-6}"
per_cpu="${2:-2}"
other="${3:-}"
cmake --build "$build" --target ocr_bench >/dev/null

work="$(mktemp -d)"
loops=()
stop_loops() { for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap 'stop_loops; rm -rf "$work"' EXIT
OMP_THREAD_LIMIT=1 "$bin" generate "$work/set" "$pages" >/dev/null
images=("$work"/set/page-*.png)

cpus="$(nproc)"
for _ in $(seq $((cpus * per_cpu))); do
  ( while :; do :; done ) &
  loops+=($!)
done
sleep 2 # let the load show in the load average the runtime reads

run() { # label, binary, environment...
  local label="$1" binary="$2"; shift 2
  local s
  s="$(env "$@" "$binary" recognize "$work/out" "${images[@]}" | awk '{ print $4 }')"
  awk -v l="$label" -v n="$pages" -v s="$s" 'BEGIN { printf "%-40s %8.2f %8.2f\n", l, s, n / s }'
}
printf '%-40s %8s %8s\n' "$pages pages, $((cpus * per_cpu)) busy loops on $cpus processors" "wall s" "pages/s"
run "application's settings" "$bin"
run "one OpenMP thread" "$bin" OMP_THREAD_LIMIT=1
[[ -n "$other" ]] && run "other build, its own settings" "$other"
exit 0
