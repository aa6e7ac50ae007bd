#!/usr/bin/env bash
# In-place rotation of one page of a generated 500-page, ~50 MB document, the
# review window's way (open, page edit, atomic replace through a hidden
# temporary file with fsync) beside `qpdf in.pdf --rotate=+90:1 out.pdf`.
# Best of five runs each, wall time. Installs qpdf when it is missing.
# Usage: bench/pageop/run.sh [pages] [image bytes per page]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
pages="${1:-500}"
image="${2:-96000}"

if ! command -v qpdf >/dev/null; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends qpdf
fi
for target in pageop_bench pdfengine_bench; do
  cmake --build "$build" --target "$target" >/dev/null
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bin/pdfengine_bench" generate "$work/in.pdf" "$pages" "$image"

ours_best=""; qpdf_best=""; steps=""
for _ in 1 2 3 4 5; do
  cp "$work/in.pdf" "$work/doc.pdf"
  line="$("$build/bin/pageop_bench" rotate "$work/doc.pdf" 1)"
  total="$(awk -F'\t' '{ print $8 }' <<<"$line")"
  if [[ -z "$ours_best" ]] || awk "BEGIN{exit !($total < $ours_best)}"; then ours_best=$total; steps=$line; fi
  start=$(date +%s.%N)
  qpdf "$work/in.pdf" --rotate=+90:1 "$work/out.pdf"
  end=$(date +%s.%N)
  q=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  if [[ -z "$qpdf_best" ]] || awk "BEGIN{exit !($q < $qpdf_best)}"; then qpdf_best=$q; fi
done
ls -l "$work/doc.pdf" | awk '{ printf "document: %.1f MB\n", $5 / 1e6 }'
echo "ours (best run): $steps"
echo "qpdf --rotate (best run): total $qpdf_best"
awk -v a="$ours_best" -v b="$qpdf_best" 'BEGIN { if (b > 0) printf "wall time ratio (ours / qpdf): %.2f\n", a / b }'
