#!/usr/bin/env bash
# How long a fresh copy of the application takes to answer the permission
# question ("quillmar --permission-check", what the launch decision waits on
# before a background restart), against the same program's quickest launch
# mode as the floor ("quillmar --finder-url-selftest": the start of the
# process and its launch-mode dispatch, then a few string checks). Both run in
# one throw-away home, alternately, so that whatever else the machine is doing
# weighs on both alike; the figure is the wall time of a whole run.
# Prints milliseconds per run for both and their ratio (the goal: at most
# 1.3). Run it pinned, e.g. taskset -c 2-7 build/bench/permissioncheck-run.sh.
# Usage: permissioncheck-run.sh [RUNS]   (default 30 of each)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$here/.." && pwd)"
# Benchmarks are not part of the default build: build the application (a
# no-op when it is up to date).
cmake --build "$build" --target quillmar >/dev/null
program="$(find "$build" -maxdepth 3 -type f -name quillmar -perm -u+x | head -n 1)"
[[ -n "$program" ]] || { echo "permissioncheck-run.sh: quillmar was not built" >&2; exit 2; }
runs="${1:-30}"

home="$(mktemp -d "${TMPDIR:-/tmp}/qm-permissioncheck.XXXXXX")"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"

now() { date +%s%N; }
# One run's wall time in milliseconds; its output is not what is measured.
timed() {
  local start end
  start=$(now)
  "$program" "$@" >/dev/null 2>&1 || true
  end=$(now)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1000000 }'
}

# A first run of each warms the file cache and writes the first records.
timed --permission-check >/dev/null
timed --finder-url-selftest >/dev/null
check_ms=()
floor_ms=()
for _ in $(seq "$runs"); do
  check_ms+=("$(timed --permission-check)")
  floor_ms+=("$(timed --finder-url-selftest)")
done
mean() { printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.2f", s / NR }'; }
check=$(mean "${check_ms[@]}")
floor=$(mean "${floor_ms[@]}")

printf '%-48s %8.2f ms per run\n' "quillmar --permission-check" "$check"
printf '%-48s %8.2f ms per run\n' "quillmar --finder-url-selftest (floor)" "$floor"
printf '%-48s %8.3f   (goal: at most 1.3)\n' "ratio (check / floor)" \
  "$(awk -v a="$check" -v b="$floor" 'BEGIN { print a / b }')"
