#!/usr/bin/env bash
# Printing a 200-page PDF to a file: the application's print operation beside
# `pdftocairo -pdf`, wall time and peak memory of each. The document is made of
# the PDFs Debian's documentation packages ship (repeated up to 200 pages).
# Usage: bench/print/run.sh [--install]. Runs under xvfb-run when no display
# is set. Needs qpdf, poppler-utils and /usr/bin/time (package "time").
set -euo pipefail
# One virtual display for the whole run, so its start-up is not timed.
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/print_bench"
source "$root/bench/doc-pdfs.sh"

if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends qpdf poppler-utils time xvfb xauth
fi
for tool in qpdf pdftocairo /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
cmake --build "$build" --target print_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The longest documentation PDF on this machine, repeated to 200 pages.
mkdir -p "$work/docs"
while IFS= read -r f; do
  case "$f" in *.gz) gzip -dc -- "$f" > "$work/docs/$(basename "${f%.gz}")" 2>/dev/null || true ;;
               *) cp -- "$f" "$work/docs/" ;; esac
done < <(find /usr/share/doc -iname '*.pdf' -o -iname '*.pdf.gz' 2>/dev/null | head -40)
best="" bestn=0
for f in "$work"/docs/*.pdf; do
  [[ -f "$f" ]] || continue
  n="$(qpdf --show-npages -- "$f" 2>/dev/null || echo 0)"
  if (( n > bestn )); then best="$f"; bestn=$n; fi
done
[[ -n "$best" ]] || { echo "run.sh: no documentation PDFs under /usr/share/doc" >&2; exit 2; }
pages=()
for (( i = 0; i * bestn < 200; i++ )); do pages+=("$best" 1-z); done
qpdf --empty --pages "${pages[@]}" -- "$work/long.pdf"
qpdf --empty --pages "$work/long.pdf" 1-200 -- "$work/doc200.pdf"
echo "== document: $(basename "$best") ($bestn pages) repeated to $(qpdf --show-npages "$work/doc200.pdf") pages, $(stat -c %s "$work/doc200.pdf") bytes"

run() { # label, command…
  local label="$1"; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  read -r secs kb < "$work/time"
  printf '%-22s %6.2f s  %7d KiB peak\n' "$label" "$secs" "$kb"
}

for round in 1 2 3; do
  echo "-- round $round"
  run "print operation" "$bin" "$work/doc200.pdf" "$work/printed.pdf"
  run "pdftocairo -pdf" pdftocairo -pdf "$work/doc200.pdf" "$work/cairo.pdf"
done
echo "sheets printed: $(qpdf --show-npages "$work/printed.pdf"), $(stat -c %s "$work/printed.pdf") bytes;" \
     "pdftocairo: $(qpdf --show-npages "$work/cairo.pdf") pages, $(stat -c %s "$work/cairo.pdf") bytes"
