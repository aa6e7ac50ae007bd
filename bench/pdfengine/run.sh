#!/usr/bin/env bash
# The PDF engine beside qpdf, on this machine, in one run:
#  1. Corpus check: every PDF that Debian's documentation packages put under
#     /usr/share/doc and that qpdf opens must open here too or be refused with
#     one of the reader's reasons; nothing may crash.
#  2. Open and walk every object of a generated 1000-page document, wall time
#     and peak memory beside `qpdf --check` on the same file.
# Usage: bench/pdfengine/run.sh [--install]   (--install adds a few documentation
# packages that ship PDFs first). Needs qpdf and /usr/bin/time (package "time").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bin/pdfengine_bench"
source "$root/bench/doc-pdfs.sh"

if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends qpdf time "${doc_packages[@]}"
fi
for tool in qpdf /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
cmake --build "$build" --target pdfengine_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== corpus: PDFs under /usr/share/doc"
mkdir -p "$work/corpus"
i=0
while IFS= read -r -d '' f; do
  i=$((i + 1))
  case "$f" in
    *.gz) gzip -dc -- "$f" > "$work/corpus/$i.pdf" 2>/dev/null || rm -f "$work/corpus/$i.pdf" ;;
    *) cp -- "$f" "$work/corpus/$i.pdf" ;;
  esac
  [[ -f "$work/corpus/$i.pdf" ]] && printf '%s\t%s\n' "$i.pdf" "$f" >> "$work/names.tsv"
done < <(find /usr/share/doc -type f \( -iname '*.pdf' -o -iname '*.pdf.gz' \) -print0)

total=0; opened=0; refused=0; failed=0; skipped=0
declare -A reasons=()
while IFS=$'\t' read -r name origin; do
  file="$work/corpus/$name"
  # qpdf exits 0 when clean and 3 with warnings; anything else means it cannot open the file.
  qrc=0; qpdf --check -- "$file" >/dev/null 2>&1 || qrc=$?
  if [[ $qrc -ne 0 && $qrc -ne 3 ]]; then skipped=$((skipped + 1)); continue; fi
  total=$((total + 1))
  rc=0; out="$("$bin" walk "$file" 2>&1)" || rc=$?
  status="$(cut -f2 <<<"$out")"
  if [[ $rc -ne 0 ]]; then
    failed=$((failed + 1)); echo "CRASH ($rc): $origin"
  elif [[ "$status" == ok ]]; then
    opened=$((opened + 1))
  elif [[ "$status" == refused ]]; then
    reason="$(cut -f3 <<<"$out")"
    case "$reason" in
      "This PDF is password protected. Unlock it first, then compress." | \
      "This PDF could not be read for compression (not a PDF)." | \
      "This PDF could not be read for compression (no catalog)." | \
      "This PDF could not be read for compression (object numbers out of range).")
        refused=$((refused + 1)); reasons["$reason"]=$(( ${reasons["$reason"]:-0} + 1 ))
        echo "refused: $origin: $reason" ;;
      *) failed=$((failed + 1)); echo "UNEXPECTED: $origin: $out" ;;
    esac
  else
    failed=$((failed + 1)); echo "UNEXPECTED: $origin: $out"
  fi
done < <(cat "$work/names.tsv" 2>/dev/null)
echo "corpus: $total files that qpdf opens ($skipped it does not): $opened opened, $refused refused, $failed failed"

echo "== open and walk a generated 1000-page document"
"$bin" generate "$work/large.pdf" 1000
measure() { # prints "wall-seconds cpu-seconds peak-KB" of one run of the command
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  tail -1 "$work/time.txt" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}
best() { # the fastest of three runs, by wall time
  local best_s="" best_cpu="" best_kb=""
  for _ in 1 2 3; do
    read -r s cpu kb < <(measure "$@")
    if [[ -z "$best_s" ]] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; best_cpu=$cpu; best_kb=$kb; fi
  done
  echo "$best_s $best_cpu $best_kb"
}
read -r ours_s ours_cpu ours_kb < <(best "$bin" walk "$work/large.pdf")
read -r qpdf_s qpdf_cpu qpdf_kb < <(best qpdf --check "$work/large.pdf")
printf '%-24s %8s %8s %14s\n' "" "wall s" "cpu s" "peak memory"
printf '%-24s %8s %8s %11s KB\n' "pdfengine open + walk" "$ours_s" "$ours_cpu" "$ours_kb"
printf '%-24s %8s %8s %11s KB\n' "qpdf --check" "$qpdf_s" "$qpdf_cpu" "$qpdf_kb"
awk -v a="$ours_s" -v b="$qpdf_s" -v c="$ours_cpu" -v d="$qpdf_cpu" 'BEGIN {
  if (b > 0) printf "wall time ratio (ours / qpdf): %.2f\n", a / b
  if (d > 0) printf "cpu time ratio (ours / qpdf): %.2f\n", c / d }'
[[ $failed -eq 0 ]]
