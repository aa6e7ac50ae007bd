#!/usr/bin/env bash
# Runs bench_pdfdoc and times the reference tools on the same files:
# `pdftoppm -r 72 -f 1 -l 1` for the page-one render and
# `qpdf --empty --pages A B -- out.pdf` for the 200-page merge.
# Usage: build/bench/pdfdoc-run.sh   (from the build tree)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Benchmarks are not part of the default build: build this one (a no-op when
# it is up to date).
cmake --build "$here/.." --target bench_pdfdoc >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/bench_pdfdoc" --write-corpus "$work"
QM_BENCH_CORPUS="$work" "$here/bench_pdfdoc" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
runs=20
time_it() { # name, command...
  local name="$1"; shift
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  printf '%-40s %8.2f ms per run (%d runs, process start included)\n' "$name" \
    "$(echo "($end - $start) / 1000000 / $runs" | bc -l)" "$runs"
}
time_it "pdftoppm -r 72 -f 1 -l 1" pdftoppm -r 72 -f 1 -l 1 "$work/a.pdf" "$work/page"
time_it "qpdf --empty --pages a b -- out.pdf" qpdf --empty --pages "$work/a.pdf" "$work/b.pdf" -- "$work/out.pdf"
