#!/usr/bin/env bash
# Page 1 as a person sees it: from the command to page 1's ink on the screen.
# Each round starts a desktop of its own (a 1280×800 virtual display with a
# window manager, private buses, a fresh home), starts Quillmar with its
# production defaults and a document, then hands it the other documents one by
# one as a second launch does; the screen is watched for each document's page
# 1. Beside each, pdftocairo draws the same page at 96 dpi in the same run.
# Usage: bench/firstpaint/run.sh [ROUNDS=3] [--out FILE]
# Prints a table per document (ms to ink and pdftocairo ms, round by round)
# with the median and maximum; FILE (default build/bench/firstpaint.tsv) gets
# every figure: round, document, order, ink ms, pdftocairo ms, and the reader
# log's load-to-first-page and load-to-first-paint.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
rounds=3
out="$build/bench/firstpaint.tsv"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    *) rounds="$1"; shift ;;
  esac
done
for tool in xdotool openbox pdftocairo Xvfb dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
cmake --build "$build" --target qm_app bench_firstpaint_docs bench_inkwatch >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_firstpaint_docs" "$work/docs" > "$work/docs.tsv"

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$out"
for round in $(seq "$rounds"); do
  # The session suite's desktop and screen, through the tests' own display wrapper.
  QM_DISPLAY_SCREEN=1280x800x24 "$root/scripts/with-display" /usr/bin/python3 "$root/bench/firstpaint/firstpaint.py" \
    "$build/bin/quillmar" "$build/bench/bench_inkwatch" "$work/docs.tsv" "$work/round.tsv" \
    > "$work/round.out" 2>&1 || { echo "run.sh: round $round failed:" >&2; grep -v '^dbus-daemon' "$work/round.out" | tail -5 >&2; }
  grep '^firstpaint:' "$work/round.out" | sed "s/^/round $round: /" >&2 || true
  [[ -f "$work/round.tsv" ]] && sed "s/^/$round\t/" "$work/round.tsv" >> "$out"
  [[ -f "$work/round.tsv.reader.log" ]] && cp "$work/round.tsv.reader.log" "${out%.tsv}-round$round.reader.log"
  rm -f "$work/round.tsv"
  echo "   round $round done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

echo
echo "== ms from the command to page 1's ink on screen (first: the document Quillmar was started with;"
echo "   handed: given to the running Quillmar by a second launch), and pdftocairo -r 96 on page 1, round by round"
/usr/bin/python3 - "$out" "$rounds" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
rounds = int(sys.argv[2])
docs = []
for r in rows:
    if r[1] not in docs:
        docs.append(r[1])
print(f"{'document':14} {'order':7} {'ink ms (each round)':>24} {'pdftocairo ms':>20} {'logged first-page/paint':>26}")
def num(v):
    return None if v == "-" else float(v)
for d in docs:
    mine = [r for r in rows if r[1] == d]
    ink = " ".join(r[3] for r in mine)
    cairo = " ".join(r[4] for r in mine)
    logged = " ".join(f"{r[5]}/{r[6]}" for r in mine)
    print(f"{d:14} {mine[0][2]:7} {ink:>24} {cairo:>20} {logged:>26}")
def summary(label, values):
    got = [v for v in values if v is not None]
    missing = len(values) - len(got)
    if not got:
        print(f"{label:22} no figures")
        return
    print(f"{label:22} median {statistics.median(got):6.0f}  max {max(got):6.0f}" +
          (f"  ({missing} never showed)" if missing else ""))
print()
summary("ink, all", [num(r[3]) for r in rows])
summary("ink, first", [num(r[3]) for r in rows if r[2] == "first"])
summary("ink, handed", [num(r[3]) for r in rows if r[2] == "handed"])
summary("pdftocairo", [num(r[4]) for r in rows])
PY
echo
echo "   figures: $out (reader logs beside it)"
