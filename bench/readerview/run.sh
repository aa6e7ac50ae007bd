#!/usr/bin/env bash
# The reader on real documents (Debian's TeX documentation, 58 to 324 pages),
# in one run, under a virtual display of its own with a temporary home, beside
# the floor (bench_readerfloor: pdf.js's stock viewer from the same package in
# a bare WebKit window, nothing of ours) and the desktop's own viewers:
#  1. Open to first paint: each document opened in the application's review
#     window, first with the warm spare the application keeps, then without
#     it, then in the floor; the load-to-first-paint time, the page's own
#     steps, and poppler's pdftocairo drawing the same first page at the same
#     pixel size.
#  2. Memory: one document, then three, each paged through to its last page;
#     the proportional set size (smaps_rollup) of all our processes, of all the
#     floor's and of evince holding the same documents, paged through the same
#     way: after opening, right after paging and 30 s later.
# Usage: bench/readerview/run.sh [--install]   (--install adds the documents,
# evince, xdotool, poppler-utils and xvfb first). Needs a build with the web layer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
bin="$build/bench/bench_readerview"
floor="$build/bench/bench_readerfloor"
doc_packages=(texlive-latex-base-doc)

if [[ "${1:-}" == "--install" ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    evince xdotool poppler-utils xvfb xauth dbus "${doc_packages[@]}"
fi
for tool in evince xdotool pdftocairo pdfinfo xvfb-run dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (run with --install)" >&2; exit 2; }
done
cmake --build "$build" --target bench_readerview bench_readerfloor >/dev/null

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
# One run into a file, in a fresh home; its standard error (the display's and
# the session bus's chatter among it) is kept beside it and shown only when the
# run fails, and the tables show "-" where its figures would be.
run_into() { # output, command...
  local out="$1" status=0
  shift
  fresh_home
  under_display "$@" > "$out" 2> "$out.err" || status=$?
  if [[ $status != 0 ]]; then
    echo "run.sh: the run for $(basename "$out" .tsv) ended with status $status:" >&2
    grep -v '^dbus-daemon' "$out.err" | tail -5 >&2
  fi
  awk -F'\t' '$1 == "failed" { print "run.sh: could not open " $2 > "/dev/stderr" }' "$out"
}

# Column `col` of the "paint" line for `file` in `tsv`; empty when missing.
paint_field() { awk -F'\t' -v f="$2" -v c="$3" '$1 == "paint" && $2 == f { print $c }' "$1"; }
# The time of `step` in the steps JSON, or "-".
step_at() {
  node -e 'let s = null; try { s = JSON.parse(process.argv[1]); } catch (e) {}
    const f = (s && s.steps || []).find((x) => x.step === process.argv[2]);
    process.stdout.write(f ? String(f.at) : "-")' "$1" "$2"
}
median() {
  printf '%s\n' "$@" | awk 'NF && $1 != "-"' | sort -n |
    awk '{ a[NR] = $1 } END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2); else print "-" }'
}

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== open to first paint (ms, from the open to page 1 on screen: Quillmar with the warm spare and without it,"
echo "   its own picture of page 1 (picture) or pdf.js's drawing (paint), whichever came first;"
echo "   floor: pdf.js's stock viewer in a bare WebKit window; pdftocairo: poppler drawing page 1 at Quillmar's size;"
echo "   logged: the application's own load-to-first-paint; steps: Quillmar's page, since it began opening the document)"
run_into "$work/warm.tsv" "$bin" paint "${paint_set[@]/#/$docs/}"
run_into "$work/cold.tsv" env QMR_NO_WARM=1 "$bin" paint "${paint_set[@]/#/$docs/}"
run_into "$work/floor.tsv" "$floor" paint "${paint_set[@]/#/$docs/}"
row='%-22s %5s %7s %8s %6s %10s %7s %7s %7s %7s %7s %8s %7s %7s %7s %5s %10s\n'
printf "$row" document pages spare "no spare" floor pdftocairo logged script picture fetched worker document layout render paint parts size
warm_list=() cold_list=() floor_list=() cairo_list=()
floor_rows=()
for f in "${paint_set[@]}"; do
  file="$docs/$f"
  pages="$(paint_field "$work/warm.tsv" "$file" 3)"
  [[ -n "$pages" ]] || pages="$(paint_field "$work/floor.tsv" "$file" 3)"
  warm="$(paint_field "$work/warm.tsv" "$file" 4)"
  applog="$(paint_field "$work/warm.tsv" "$file" 5)"
  size="$(paint_field "$work/warm.tsv" "$file" 6)"
  steps="$(paint_field "$work/warm.tsv" "$file" 7)"
  cold="$(paint_field "$work/cold.tsv" "$file" 4)"
  floor_ms="$(paint_field "$work/floor.tsv" "$file" 4)"
  floor_size="$(paint_field "$work/floor.tsv" "$file" 5)"
  floor_steps="$(paint_field "$work/floor.tsv" "$file" 6)"
  [[ -n "$size" ]] || size="$floor_size"
  # poppler: the best of three runs of pdftocairo drawing page 1 at that size.
  best="-"
  if [[ -n "$size" && "$size" != 0x0 ]]; then
    w="${size%x*}"; h="${size#*x}"
    for _ in 1 2 3; do
      s=$(date +%s%N)
      pdftocairo -png -f 1 -l 1 -scale-to-x "$w" -scale-to-y "$h" "$file" "$work/p1" >/dev/null 2>&1 || true
      e=$(( ($(date +%s%N) - s) / 1000000 ))
      [[ "$best" == - || $e -lt $best ]] && best=$e
    done
  fi
  parts="$(node -e 'let s = null; try { s = JSON.parse(process.argv[1]); } catch (e) {}
    process.stdout.write(String(s ? s.parts : "-"))' "$steps")"
  printf "$row" "$(basename "$file")" "${pages:--}" "${warm:--}" "${cold:--}" "${floor_ms:--}" "$best" "${applog:--}" \
    "$(step_at "$steps" script)" "$(step_at "$steps" picture)" "$(step_at "$steps" fetched)" "$(step_at "$steps" worker)" "$(step_at "$steps" document)" \
    "$(step_at "$steps" layout)" "$(step_at "$steps" render)" "$(step_at "$steps" paint)" "$parts" "${size:--}"
  data="$(node -e 'let s = null; try { s = JSON.parse(process.argv[1]); } catch (e) {}
    process.stdout.write((s && s.data || []).map((d) => d.file + " " + d.took + " ms").join(", "))' "$steps")"
  [[ -n "$data" ]] && echo "    engine data files: $data"
  warm_list+=("${warm:--}"); cold_list+=("${cold:--}"); floor_list+=("${floor_ms:--}"); cairo_list+=("$best")
  floor_rows+=("$(printf '%-22s %7s %7s %8s %7s %7s %7s %10s' "$(basename "$file")" \
    "$(step_at "$floor_steps" script)" "$(step_at "$floor_steps" worker)" "$(step_at "$floor_steps" document)" \
    "$(step_at "$floor_steps" layout)" "$(step_at "$floor_steps" render)" "$(step_at "$floor_steps" paint)" "${floor_size:--}")")
done
printf "$row" median "" "$(median "${warm_list[@]}")" "$(median "${cold_list[@]}")" "$(median "${floor_list[@]}")" \
  "$(median "${cairo_list[@]}")" "" "" "" "" "" "" "" "" "" "" ""
echo
echo "   the floor's own steps (ms since its page's navigation began; pdf.js reads the file itself, so no fetched)"
printf '%-22s %7s %7s %8s %7s %7s %7s %10s\n' document script worker document layout render paint size
printf '%s\n' "${floor_rows[@]}"

echo
echo "== memory (proportional set size, MB, of every process of each viewer: after opening, right after paging"
echo "   through every page, 30 s after paging stopped)"

# evince: one process per document; every document is opened, then each
# window is given key focus and turned page by page ("n") to the end, then
# the process trees are measured at the same moments as ours.
cat > "$work/evince.sh" <<'EOS'
#!/usr/bin/env bash
set -u
pids=() wids=()
for f in "$@"; do
  evince "$f" >/dev/null 2>&1 &
  pid=$!; pids+=("$pid")
  wids+=("$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)")
  sleep 2
done
descendants() { local p; for p in "$@"; do echo "$p"; descendants $(pgrep -P "$p"); done; }
measure() {
  local total=0 p kb
  for p in $(descendants "${pids[@]}"); do
    kb="$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null)"; total=$((total + ${kb:-0}))
  done
  echo "$total"
}
sleep 3; opened="$(measure)"
i=0
for f in "$@"; do
  wid="${wids[$i]}"; i=$((i + 1))
  pages="$(pdfinfo "$f" | awk '/^Pages/ { print $2 }')"
  xdotool windowraise "$wid" 2>/dev/null || true
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 0.3
  for ((p = 1; p < pages; p++)); do xdotool key --clearmodifiers n; sleep 0.05; done
done
sleep 2; paged="$(measure)"
sleep 28; idle="$(measure)"
echo "$opened $paged $idle"
kill "${pids[@]}" 2>/dev/null
EOS
chmod +x "$work/evince.sh"

for n in 1 3; do
  if [[ $n == 1 ]]; then set -- "${one[@]/#/$docs/}"; else set -- "${three[@]/#/$docs/}"; fi
  run_into "$work/ours$n.tsv" "$bin" memory "$@"
  run_into "$work/floor$n.tsv" "$floor" memory "$@"
  run_into "$work/evince$n.out" "$work/evince.sh" "$@"
  tail -1 "$work/evince$n.out" |
    awk 'NF == 3 { print "memory\topened\ttotal=" $1; print "memory\tpaged\ttotal=" $2; print "memory\tidle\ttotal=" $3 }' \
    > "$work/evince$n.tsv"
done

# kB of `key` in the "memory" line of `when`, or nothing.
mem_kb() {
  awk -F'\t' -v w="$2" -v k="$3" '$1 == "memory" && $2 == w {
    for (i = 3; i <= NF; i++) { p = index($i, "="); if (substr($i, 1, p - 1) == k) print substr($i, p + 1) } }' "$1"
}
mb() { [[ -n "$1" ]] && awk -v k="$1" 'BEGIN { print int(k / 1024 + 0.5) }' || echo -; }
ratio() { [[ -n "$1" && -n "$2" && "$2" != 0 ]] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }' || echo -; }
declare -A when_label=([opened]=opened [paged]=paged [idle]="30 s later")

mrow='%-10s %-11s %9s %7s %7s %16s %13s\n'
printf "$mrow" documents when Quillmar floor evince Quillmar/evince floor/evince
for n in 1 3; do
  for when in opened paged idle; do
    q="$(mem_kb "$work/ours$n.tsv" "$when" total)"
    fl="$(mem_kb "$work/floor$n.tsv" "$when" total)"
    ev="$(mem_kb "$work/evince$n.tsv" "$when" total)"
    printf "$mrow" "$n" "${when_label[$when]}" "$(mb "$q")" "$(mb "$fl")" "$(mb "$ev")" "$(ratio "$q" "$ev")" "$(ratio "$fl" "$ev")"
  done
done

echo
echo "   by process (MB)"
show_detail() { # label, tsv
  local when
  for when in opened paged idle; do
    [[ -n "$(mem_kb "$2" "$when" total)" ]] || continue
    printf '%-24s %-11s total %5s   app %5s   web %5s (%s processes)   network %4s   other %4s\n' "$1" "${when_label[$when]}" \
      "$(mb "$(mem_kb "$2" "$when" total)")" "$(mb "$(mem_kb "$2" "$when" app)")" "$(mb "$(mem_kb "$2" "$when" web)")" \
      "$(mem_kb "$2" "$when" "web processes")" "$(mb "$(mem_kb "$2" "$when" network)")" "$(mb "$(mem_kb "$2" "$when" other)")"
  done
  awk -F'\t' '$1 == "paged" && $3 !~ /"missed":0/ { print "    not every page drew: " $2 " " $3 }' "$2"
}
for n in 1 3; do
  docs_label="$n document"; [[ $n == 3 ]] && docs_label+="s"
  show_detail "Quillmar, $docs_label" "$work/ours$n.tsv"
  show_detail "floor, $docs_label" "$work/floor$n.tsv"
done
echo
for n in 1 3; do
  printf 'web processes 30 s after paging / after opening, %s: Quillmar %s, floor %s\n' \
    "$([[ $n == 1 ]] && echo "1 document" || echo "3 documents")" \
    "$(ratio "$(mem_kb "$work/ours$n.tsv" idle web)" "$(mem_kb "$work/ours$n.tsv" opened web)")" \
    "$(ratio "$(mem_kb "$work/floor$n.tsv" idle web)" "$(mem_kb "$work/floor$n.tsv" opened web)")"
done
