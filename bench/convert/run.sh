#!/usr/bin/env bash
# Conversion to PDF of the same 20 generated .docx files, one after another,
#   engine: python3 ostrel_gen.py --to-pdf DOC ANSWER, as the application runs
#           it (a fresh private profile per document, a cold cache)
#   direct: soffice --headless --convert-to pdf DOC, one call per document
#           with the suite's one profile of a private home
# Prints the seconds of both and their ratio. Installs nothing: the office
# suite comes from scripts/packages (scripts/bootstrap).
# Usage: build/bench/convert-run.sh [ENGINE_FOLDER]   (default: the build's)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
engine="${1:-$here/../share/quillmar/engine}"
command -v soffice >/dev/null || { echo "convert-run.sh: soffice is missing (run scripts/bootstrap)" >&2; exit 2; }
[[ -f "$engine/ostrel_gen.py" ]] || { echo "convert-run.sh: no ostrel_gen.py in $engine" >&2; exit 2; }
count=20
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/convert-make-docx.py" "$work/docs" "$count"
mkdir -p "$work/engine" "$work/direct" "$work/home"

now() { date +%s%N; }
seconds() { echo "($2 - $1) / 1000000000" | bc -l; }

start=$(now)
for doc in "$work"/docs/*.docx; do
  HOME="$work/home" /usr/bin/python3 "$engine/ostrel_gen.py" --to-pdf "$doc" "$work/engine/answer.json" >/dev/null
  grep -q '"pdf":"/' "$work/engine/answer.json" || { echo "engine: $doc was not converted" >&2; exit 1; }
done
end=$(now)
engine_s=$(seconds "$start" "$end")

start=$(now)
for doc in "$work"/docs/*.docx; do
  HOME="$work/home" soffice --headless --convert-to pdf --outdir "$work/direct" "$doc" >/dev/null 2>&1
done
end=$(now)
direct_s=$(seconds "$start" "$end")
made=$(ls "$work"/direct/*.pdf | wc -l)
[[ "$made" == "$count" ]] || { echo "direct: $made of $count converted" >&2; exit 1; }

printf 'engine run (ostrel_gen.py --to-pdf, fresh profile each)  %7.2f s  (%5.2f s per document)\n' "$engine_s" "$(echo "$engine_s / $count" | bc -l)"
printf 'direct soffice --convert-to pdf                           %7.2f s  (%5.2f s per document)\n' "$direct_s" "$(echo "$direct_s / $count" | bc -l)"
printf 'ratio engine / direct                                     %7.2f x\n' "$(echo "$engine_s / $direct_s" | bc -l)"
