#!/usr/bin/env bash
# Search indexing on real text, in one run, on this machine:
#  - our `reindex` over a folder of the PDF manuals of Debian's documentation
#    packages (extraction by our own extractors included), with exact queries
#    asked through a second connection while it runs;
#  - the floor: the bare store (same schema, triggers, 40-file commits) fed the
#    same extracted chunks from memory;
#  - our query times on the same folder (bench_searchindex_query);
#  - recollindex (the desktop search a Linux user would pick) over the same folder,
#    with its own configuration folder and home in a temporary folder.
# Speeds are MB of our extracted text per second of wall time, for all three.
# Usage: bench/searchindex/run.sh [--install]   (--install adds the documentation
# packages, recollcmd and what its PDF filter needs). Needs /usr/bin/time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/bench_searchindex"
source "$root/bench/doc-pdfs.sh"
doc_packages+=(texlive-latex-base-doc)

if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    time recollcmd poppler-utils python3 "${doc_packages[@]}"
fi
for tool in recollindex pdftotext /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (try --install)" >&2; exit 2; }
done
cmake --build "$build" --target bench_searchindex >/dev/null

work="$(mktemp -d /tmp/qm-bench-searchindex-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The corpus: every PDF the packages install, gzipped ones unpacked, in one flat folder.
copy_doc_pdfs "$work/corpus" "${doc_packages[@]}"
pdf_mb="$(du -sm "$work/corpus" | cut -f1)"
echo "== $(ls "$work/corpus" | wc -l) PDFs, $pdf_mb MB, from: ${doc_packages[*]}"
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== ours"
"$bin" corpus "$work/corpus" | tee "$work/ours.txt"
text_bytes="$(awk '/^text-bytes / { print $2 }' "$work/ours.txt")"

echo "== ours: queries (exact phrases, common words, fuzzy of one and of five words, the bounds)"
qbin="$build/bench/bench_searchindex_query"
cmake --build "$build" --target bench_searchindex_query >/dev/null
"$qbin" "$work/queries.db" "$work/corpus"

echo "== recollindex $(dpkg-query -W -f='${Version}' recollcmd 2>/dev/null || true)"
mkdir -p "$work/recoll-home" "$work/recoll-conf"
# recollindex lowers its own CPU and disk priority by default; on a busy machine it
# then barely runs. Both sides here run at normal priority.
printf 'topdirs = %s\nloglevel = 1\nidxniceprio = 0\nidxioniceclass = 2\n' "$work/corpus" \
  > "$work/recoll-conf/recoll.conf"
HOME="$work/recoll-home" XDG_CONFIG_HOME="$work/recoll-home/.config" XDG_CACHE_HOME="$work/recoll-home/.cache" \
  /usr/bin/time -f '%e %U %S %M' -o "$work/recoll-time.txt" \
  recollindex -c "$work/recoll-conf" -z >"$work/recoll.log" 2>&1 || { cat "$work/recoll.log" >&2; exit 1; }
read -r wall user sys peak < <(tail -1 "$work/recoll-time.txt")
found="$(HOME="$work/recoll-home" recollq -c "$work/recoll-conf" -Q 'mime:application/pdf' 2>/dev/null |
  awk '/ results$/ { print $1 }')"
echo "recollindex indexed ${found:-?} PDFs"
recoll_mb="$(du -sm "$work/recoll-conf/xapiandb" 2>/dev/null | cut -f1 || echo '?')"
awk -v s="$wall" -v u="$user" -v y="$sys" -v b="$text_bytes" -v kb="$peak" -v db="$recoll_mb" 'BEGIN {
  printf "%-44s %8.2f s %8.2f MB/s   (cpu %.2f s, peak %d MB, index %s MB)\n",
         "recollindex over the folder", s, b / 1e6 / s, u + y, kb / 1024, db }'

ours_s="$(awk '/^reindex over the folder/ { print $(NF-3) }' "$work/ours.txt")"
awk -v a="$ours_s" -v b="$wall" 'BEGIN { printf "reindex / recollindex time: %.2fx\n", a / b }'
