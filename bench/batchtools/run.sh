#!/usr/bin/env bash
# Two file tools beside the usual command-line tools, on this machine:
#  1. 100 generated photos (JPEG, every fifth a PNG) into one PDF, beside
#     img2pdf on the same files: wall time, peak memory and output size.
#  2. The pages of a generated 20-page document of photos to PNG at 150 dpi, beside
#     `pdftoppm -r 150 -png`: wall time and peak memory.
# Usage: bench/batchtools/run.sh [--install]   (--install adds img2pdf,
# poppler-utils and time first).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/bench_batchtools"

if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends img2pdf poppler-utils time
fi
for tool in img2pdf pdftoppm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (run with --install)" >&2; exit 2; }
done
cmake --build "$build" --target bench_batchtools >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# "<seconds> s, <peak> MB" of a command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr"
  read -r secs kb < "$work/time"
  printf '%s s, %d MB' "$secs" $((kb / 1024))
}
size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

"$bin" photos "$work/photos" 100
mapfile -t photos < <(find "$work/photos" -type f | sort)
echo "== 100 photos ($(du -sh "$work/photos" | cut -f1) of JPEG and PNG) into one PDF"
echo "quillmar: $(measure "$bin" topdf "$work/ours.pdf" "${photos[@]}"), $(size_mb "$work/ours.pdf")"
echo "img2pdf:  $(measure img2pdf -o "$work/img2pdf.pdf" -- "${photos[@]}"), $(size_mb "$work/img2pdf.pdf")"

# A 20-page document: the first 20 photos, each a page.
"$bin" topdf "$work/deck.pdf" "${photos[@]:0:20}"
echo "== 20 photo pages to PNG at 150 dpi"
mkdir -p "$work/ours-png" "$work/pdftoppm-png"
echo "quillmar: $(measure "$bin" topng "$work/deck.pdf" "$work/ours-png"), $(du -sh "$work/ours-png" | cut -f1)"
echo "pdftoppm: $(measure pdftoppm -r 150 -png "$work/deck.pdf" "$work/pdftoppm-png/page"), $(du -sh "$work/pdftoppm-png" | cut -f1)"
