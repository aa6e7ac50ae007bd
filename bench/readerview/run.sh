#!/usr/bin/env bash
# The reader on real documents (Debian's TeX documentation, 58 to 324 pages),
# in one run, under a virtual display of its own with a temporary home:
#  1. Open to first paint: each document opened in the application's review
#     window, first with the warm spare the application keeps, then without
#     it; the load-to-first-paint time, the page's own steps, and poppler's
#     pdftocairo drawing the same first page at the same pixel size.
#  2. Memory: one document, then three, each paged through to its last page;
#     the proportional set size (smaps_rollup) of all our processes beside
#     evince holding the same documents, paged through the same way.
# Usage: bench/readerview/run.sh [--install]   (--install adds the documents,
# evince, xdotool, poppler-utils and xvfb first). Needs a build with the web layer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/bench_readerview"
doc_packages=(texlive-latex-base-doc)

if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    evince xdotool poppler-utils xvfb xauth dbus "${doc_packages[@]}"
fi
for tool in evince xdotool pdftocairo pdfinfo xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (run with --install)" >&2; exit 2; }
done
[[ -x "$bin" ]] || cmake --build "$build" --target bench_readerview

docs=/usr/share/doc/texlive-doc
paint_set=(latex/base/classes.pdf latex/hyperref/hyperref-doc.pdf dvips/dvips.pdf latex/base/ltnews.pdf
           latex/amsmath/amsmath.pdf bibtex/babelbib/babelbib.pdf latex/babel/babel.pdf luatex/base/luatex.pdf)
one=(luatex/base/luatex.pdf)
three=(luatex/base/luatex.pdf latex/babel/babel.pdf bibtex/babelbib/babelbib.pdf)
for f in "${paint_set[@]}" "${three[@]}"; do
  [[ -f "$docs/$f" ]] || { echo "run.sh: $docs/$f is missing (run with --install)" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# Runs a command under a fresh virtual display, session bus and temporary home.
isolated() {
  env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 "$@"
}
mkdir -m 0700 -p "$work/runtime"
under_display() {
  isolated xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
}
fresh_home() { rm -rf "$work/home"; mkdir -p "$work/home"; }

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== open to first paint (ms: from the open to page 1 painted, with the warm spare and without;"
echo "   logged: the application's own load-to-first-paint; steps: since the page's navigation began)"
printf '%-22s %5s %9s %9s %7s %8s %8s %8s %8s %8s %8s %8s %6s %11s %10s\n' \
  document pages "spare" "no spare" logged script fetched worker document layout render paint parts "size" pdftocairo
: > "$work/paint.tsv"
for warm in 1 0; do
  fresh_home
  if [[ $warm == 1 ]]; then under_display "$bin" paint "${paint_set[@]/#/$docs/}" > "$work/warm.tsv"
  else under_display env QMR_NO_WARM=1 "$bin" paint "${paint_set[@]/#/$docs/}" > "$work/cold.tsv"; fi
done
cold_list=() ; warm_list=()
while IFS=$'\t' read -r kind file pages paint applog size steps; do
  [[ "$kind" == paint ]] || { echo "warm run: $kind $file" >&2; continue; }
  cold="$(awk -F'\t' -v f="$file" '$1 == "paint" && $2 == f { print $4 }' "$work/cold.tsv")"
  w="${size%x*}"; h="${size#*x}"
  # poppler: the best of three runs of pdftocairo drawing page 1 at that size.
  best=""
  for _ in 1 2 3; do
    s=$(date +%s%N)
    pdftocairo -png -f 1 -l 1 -scale-to-x "$w" -scale-to-y "$h" "$file" "$work/p1" >/dev/null 2>&1 || true
    e=$(( ($(date +%s%N) - s) / 1000000 ))
    [[ -z "$best" || $e -lt $best ]] && best=$e
  done
  at() { node -e 'const s=JSON.parse(process.argv[1]); const f=(s&&s.steps||[]).find(x=>x.step===process.argv[2]); process.stdout.write(f?String(f.at):"-")' "$steps" "$1"; }
  parts="$(node -e 'const s=JSON.parse(process.argv[1]); process.stdout.write(String(s ? s.parts : "-"))' "$steps")"
  printf '%-22s %5s %9s %9s %7s %8s %8s %8s %8s %8s %8s %8s %6s %11s %10s\n' "$(basename "$file")" "$pages" "$paint" "${cold:--}" "$applog" \
    "$(at script)" "$(at fetched)" "$(at worker)" "$(at document)" "$(at layout)" "$(at render)" "$(at paint)" "$parts" "$size" "$best"
  warm_list+=("$paint"); [[ -n "$cold" ]] && cold_list+=("$cold")
  data="$(node -e 'const s=JSON.parse(process.argv[1]); process.stdout.write((s&&s.data||[]).map(d=>d.file+" "+d.took+" ms").join(", "))' "$steps")"
  [[ -n "$data" ]] && echo "    engine data files: $data"
done < "$work/warm.tsv"
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
echo "median load-to-first-paint: $(median "${warm_list[@]}") ms with the spare, $(median "${cold_list[@]}") ms without"

echo
echo "== memory (proportional set size, MB: after opening, right after paging through every page, 20 s later)"
mb() { awk -v k="$1" '{ print int(k / 1024 + 0.5) }' <<<""; }
show_ours() { # label, tsv
  while IFS=$'\t' read -r kind when rest; do
    [[ "$kind" == memory ]] || continue
    declare -A v=()
    IFS=$'\t' read -r -a fields <<<"$rest"
    for kv in "${fields[@]}"; do v["${kv%%=*}"]="${kv#*=}"; done
    printf '%-30s %-7s total %5s   app %5s   web %5s (%s processes)   network %4s   other %4s\n' "$1" "$when" \
      "$(mb "${v[total]}")" "$(mb "${v[app]}")" "$(mb "${v[web]}")" "${v[web processes]}" "$(mb "${v[network]}")" "$(mb "${v[other]}")"
  done < "$2"
  grep -P '^paged\t' "$2" | awk -F'\t' '$3 !~ /"missed":0/ { print "    not every page drew: " $2 " " $3 }' || true
}
fresh_home; under_display "$bin" memory "${one[@]/#/$docs/}" > "$work/mem1.tsv"
show_ours "Quillmar, 1 document" "$work/mem1.tsv"
fresh_home; under_display "$bin" memory "${three[@]/#/$docs/}" > "$work/mem3.tsv"
show_ours "Quillmar, 3 documents" "$work/mem3.tsv"

# evince: one process per document; each window is given key focus and
# turned page by page ("n") to the end, then the process tree is measured.
cat > "$work/evince.sh" <<'EOS'
#!/usr/bin/env bash
set -u
pids=()
for f in "$@"; do
  evince "$f" >/dev/null 2>&1 &
  pid=$!; pids+=("$pid")
  wid="$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)"
  sleep 2
  pages="$(pdfinfo "$f" | awk '/^Pages/ { print $2 }')"
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  for ((i = 1; i < pages; i++)); do xdotool key --clearmodifiers n; sleep 0.05; done
done
descendants() { local p; for p in "$@"; do echo "$p"; descendants $(pgrep -P "$p"); done; }
measure() {
  local total=0 p kb
  for p in $(descendants "${pids[@]}"); do
    kb="$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null)"; total=$((total + ${kb:-0}))
  done
  echo "$total"
}
sleep 2; paged="$(measure)"
sleep 18; idle="$(measure)"
echo "$paged $idle"
kill "${pids[@]}" 2>/dev/null
EOS
chmod +x "$work/evince.sh"
for n in 1 3; do
  if [[ $n == 1 ]]; then set -- "${one[@]/#/$docs/}"; else set -- "${three[@]/#/$docs/}"; fi
  fresh_home; read -r paged idle < <(under_display "$work/evince.sh" "$@" | tail -1)
  label="evince, $n document"; [[ $n == 3 ]] && label+="s"
  printf '%-30s %-7s total %5s\n' "$label" paged "$(mb "$paged")" "$label" idle "$(mb "$idle")"
done
