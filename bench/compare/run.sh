#!/usr/bin/env bash
# The visual page comparison beside the reference pipeline, page by page on
# the same two generated 50-page documents (10 pages changed):
#   ours:      bench_compare a.pdf b.pdf (render both at 1.5 x 72 = 108 dpi,
#              the cell walk, and the three pictures encoded as PNG)
#   reference: pdftoppm -r 108 -png for the page of each document, then
#              ImageMagick's compare -metric AE on the pair
# Prints pages per second for both.
# Usage: build/bench/compare-run.sh [--install]   (--install adds poppler-utils
# and imagemagick first; they are needed by this benchmark only).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Benchmarks are not part of the default build: build this one (a no-op when
# it is up to date).
cmake --build "$here/.." --target bench_compare >/dev/null
if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends poppler-utils imagemagick
fi
for tool in pdftoppm compare; do
  command -v "$tool" >/dev/null || { echo "compare-run.sh: $tool is missing (run with --install)" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/bench_compare" --write-corpus "$work"
pages=50

now() { date +%s%N; }
rate() { # name, start, end
  printf '%-58s %6.2f pages/s (%6.1f ms per page)\n' "$1" \
    "$(echo "$pages * 1000000000 / ($3 - $2)" | bc -l)" "$(echo "($3 - $2) / 1000000 / $pages" | bc -l)"
}

start=$(now)
"$here/bench_compare" "$work/a.pdf" "$work/b.pdf" > "$work/ours.jsonl"
end=$(now)
changed=$(grep -vc '"frac":0.0,' "$work/ours.jsonl" || true)
rate "bench_compare ($changed pages with a change)" "$start" "$end"

start=$(now)
differ=0
for p in $(seq "$pages"); do
  pdftoppm -r 108 -f "$p" -l "$p" -singlefile -png "$work/a.pdf" "$work/pa"
  pdftoppm -r 108 -f "$p" -l "$p" -singlefile -png "$work/b.pdf" "$work/pb"
  ae=$(compare -metric AE "$work/pa.png" "$work/pb.png" null: 2>&1 || true)
  [[ "${ae%% *}" != "0" ]] && differ=$((differ + 1))
done
end=$(now)
rate "pdftoppm -r 108 + compare -metric AE ($differ pages differ)" "$start" "$end"
