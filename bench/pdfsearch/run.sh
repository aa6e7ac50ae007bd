#!/usr/bin/env bash
# In-document search over generated PDFs (50 documents of 20 pages, and one of
# 500 pages) beside `pdftotext FILE - | grep -ci WORD` over the same files, and
# the first answer of a search made while another window's search rebuilds the
# index over a 2,000-file folder. Usage: bench/pdfsearch/run.sh [--install]
# (--install adds poppler-utils). Runs in a temporary home.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/bench_pdfsearch"
if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends poppler-utils
fi
command -v pdftotext >/dev/null || { echo "run.sh: pdftotext is missing (try --install)" >&2; exit 2; }
cmake --build "$build" --target bench_pdfsearch >/dev/null

work="$(mktemp -d /tmp/qm-bench-pdfsearch-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin" make "$work"
echo "== corpus: $(ls "$work/set" | wc -l) PDFs of 20 pages ($(du -sm "$work/set" | cut -f1) MB), long.pdf $(du -k "$work/long.pdf" | cut -f1) KB"

echo "== ours (best of 3)"
"$bin" search zephyr "$work/set" "$work/long.pdf"
echo "== ours, a word that is nowhere (every page read)"
"$bin" search quuxword "$work/set" "$work/long.pdf"

echo "== pdftotext | grep -ci (best of 3)"
best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    local d; d=$(echo "$t1 - $t0" | bc)
    if [[ -z "$best" ]] || (( $(echo "$d < $best" | bc) )); then best=$d; fi
  done
  echo "$best"
}
set_grep() { for f in "$work"/set/*.pdf; do pdftotext "$f" - | grep -ci zephyr || true; done; }
long_grep() { pdftotext "$work/long.pdf" - | grep -ci zephyr || true; }
echo "set seconds $(best_of_3 set_grep) lines $(set_grep | paste -sd+ | bc)"
echo "long seconds $(best_of_3 long_grep) lines $(long_grep)"

echo "== first answer during a 2,000-file rebuild"
"$bin" first "$work/first"
