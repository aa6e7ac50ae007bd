#!/usr/bin/env bash
# The application's text recognition beside the `tesseract` command line, on
# this machine, on the same 20 generated page images (144 dpi pictures of
# text, as the application renders scanned pages for whole-document OCR):
# wall time, pages per second and word accuracy against the known text.
# Both recognise one page at a time on one thread (OMP_THREAD_LIMIT=1), with
# the LSTM engine and automatic page layout.
# Usage: bench/ocr/run.sh [--install] [pages]   (--install adds the command
# line, package tesseract-ocr, first).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bin/ocr_bench"
if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends tesseract-ocr tesseract-ocr-eng
  shift
fi
pages="${1:-20}"
command -v tesseract >/dev/null || { echo "run.sh: tesseract is missing (run with --install)" >&2; exit 2; }
cmake --build "$build" --target ocr_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export OMP_THREAD_LIMIT=1
"$bin" generate "$work/set" "$pages"
images=("$work"/set/page-*.png)

best() { # the fastest of three runs of a timing function, by wall time
  local best_s=""
  for _ in 1 2 3; do
    local s; s="$("$@")"
    if [[ -z "$best_s" ]] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
  done
  echo "$best_s"
}
ours() {
  "$bin" recognize "$work/ours" "${images[@]}" | awk '{ print $4 }'
}
cli() {
  mkdir -p "$work/cli"
  local start end
  start=$(date +%s.%N)
  for image in "${images[@]}"; do
    tesseract "$image" "$work/cli/$(basename "$image" .png)" -l eng --oem 1 --psm 3 --dpi 144 quiet 2>/dev/null
  done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}
ours_s="$(best ours)"
cli_s="$(best cli)"
ours_acc="$("$bin" score "$work/set" "$work/ours" | awk '{ print $6 }')"
cli_acc="$("$bin" score "$work/set" "$work/cli" | awk '{ print $6 }')"
doc_s="$("$bin" document "$work/set/scan.pdf" | awk '{ print $4 }')"

printf '%-34s %8s %8s %10s\n' "$pages pages" "wall s" "pages/s" "accuracy"
awk -v n="$pages" -v s="$ours_s" -v a="$ours_acc" 'BEGIN { printf "%-34s %8.2f %8.2f %10.4f\n", "ocr_bench recognize (ours)", s, n / s, a }'
awk -v n="$pages" -v s="$cli_s" -v a="$cli_acc" 'BEGIN { printf "%-34s %8.2f %8.2f %10.4f\n", "tesseract command line", s, n / s, a }'
awk -v n="$pages" -v s="$doc_s" 'BEGIN { printf "%-34s %8.2f %8.2f %10s\n", "whole-document OCR (render + ours)", s, n / s, "" }'
awk -v a="$ours_s" -v b="$cli_s" 'BEGIN { if (b > 0) printf "time ratio (ours / command line): %.2f (aim: at most 1.2)\n", a / b }'
