#!/usr/bin/env bash
# Compression presets beside gs (/ebook, /screen) and qpdf on real documents, in
# one run: size ratio, SSIM of 100 dpi page renders against the original's, and
# time. Two corpora:
#  - photographs: the photographs of Debian's mate-backgrounds package, one a
#    letter page, in two albums (the cameras' JPEGs as they are, and the same
#    pictures stored as Flate samples);
#  - text: the PDFs of Debian's documentation packages (the same packages as
#    bench/pdfengine/run.sh), up to 400 pages each, one copy of each.
# Usage: bench/compress/run.sh [--install] [PAGES]   (--install adds the packages
# first; PAGES is how many pages of each file the SSIM covers, 10 by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/bench_compress"
source "$root/bench/doc-pdfs.sh"
photo_dir=/usr/share/backgrounds/mate/nature

if [[ "${1:-}" == "--install" ]]; then
  shift
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    ghostscript qpdf poppler-utils mate-backgrounds "${doc_packages[@]}"
fi
pages="${1:-10}"
for tool in gs qpdf pdftoppm pdfinfo; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (try --install)" >&2; exit 2; }
done
[[ -d "$photo_dir" ]] || { echo "run.sh: $photo_dir is missing (try --install)" >&2; exit 2; }
cmake --build "$build" --target bench_compress >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mapfile -t photos < <(find "$photo_dir" -maxdepth 1 -type f -iname '*.jpg' | sort)
"$bin" album "$work/photos-jpeg.pdf" jpeg "${photos[@]}"
"$bin" album "$work/photos-flate.pdf" flate "${photos[@]}"

# One copy of each documentation PDF of at most 400 pages.
copy_doc_pdfs "$work/text" "${doc_packages[@]}"
for name in "$work/text"/*; do
  n="$(pdfinfo -- "$name" 2>/dev/null | awk '/^Pages:/ { print $2 }')"
  if [[ -z "$n" || "$n" -gt 400 ]]; then rm -f -- "$name"; fi
done
mapfile -t texts < <(find "$work/text" -type f -name '*.pdf' | sort)

"$bin" table "photographs (camera JPEGs)" "$pages" "$work/photos-jpeg.pdf"
"$bin" table "photographs (Flate samples)" "$pages" "$work/photos-flate.pdf"
"$bin" table "text documents" "$pages" "${texts[@]}"
