#!/usr/bin/env bash
# A first session as a new person has it: an empty home, the application
# launched without files, a document handed to it twice (each rebuilds the
# menu bar), the menus opened from the keyboard and Ctrl+Q. Nothing on its
# standard error is a GLib or GTK critical (a reference released twice, a
# bad object): the count is printed and must be 0.
# Runs on a private session bus inside a temporary home (scripts/with-temp-home).
# Usage: first-session-criticals.sh QUILLMAR   (exit 77: skipped, no display,
# bus, xdotool or xprop)
set -uo pipefail
q="$1"
if [[ -z "${QM_FIRST_SESSION_INNER:-}" ]]; then
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exit 77
  command -v dbus-run-session >/dev/null || exit 77
  command -v xdotool >/dev/null || exit 77
  command -v xprop >/dev/null || exit 77
  export GTK_A11Y=none
  QM_FIRST_SESSION_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

fail() { echo "FAIL: $*"; kill -TERM "$first" 2>/dev/null; exit 1; }
log="$XDG_STATE_HOME/Quillmar/logs/reader.log"
err="$(mktemp "${TMPDIR:-/tmp}/qm-first-session-XXXXXX")"
trap 'rm -f "$err"' EXIT
mkdir -p "$HOME/Documents"
doc="$HOME/Documents/lease.pdf"
other="$HOME/Documents/notes.pdf"
# One page with a line of text.
cat >"$doc" <<'PDF'
%PDF-1.4
1 0 obj
<< /Type /Catalog /Pages 2 0 R >>
endobj
2 0 obj
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
endobj
3 0 obj
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>
endobj
4 0 obj
<< /Length 42 >>
stream
BT /F1 24 Tf 72 700 Td (Hello lease) Tj ET
endstream
endobj
5 0 obj
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>
endobj
xref
0 6
0000000000 65535 f 
0000000009 00000 n 
0000000058 00000 n 
0000000115 00000 n 
0000000241 00000 n 
0000000333 00000 n 
trailer
<< /Size 6 /Root 1 0 R >>
startxref
403
%%EOF
PDF
cp "$doc" "$other"

"$q" >/dev/null 2>"$err" &
first=$!
for _ in $(seq 1 150); do
  grep -q "timing: launch-to-ready" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "timing: launch-to-ready" "$log" 2>/dev/null || fail "the first launch never became ready"

# The window with the menu bar gets the keys: F10 opens the first menu, the
# arrows walk the bar, Escape closes.
open_menus() {
  local w="" id
  # Not a notice card (a notification window, without a menu bar).
  for id in $(xdotool search --onlyvisible --pid "$first" 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q NOTIFICATION || w="$id"
  done
  [[ -n "$w" ]] || return 1
  xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
  sleep 0.5
  xdotool key F10; sleep 0.5
  for _ in 1 2 3; do xdotool key Right; sleep 0.4; done
  xdotool key Escape; sleep 0.3
  xdotool key Escape; sleep 0.3
}

for path in "$doc" "$other"; do
  timeout 20 "$q" "$path" >/dev/null 2>&1 || fail "the launch with $path did not hand over"
  for _ in $(seq 1 100); do
    grep -q "open: received $path" "$log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "open: received $path" "$log" || fail "the document $path never arrived"
  sleep 2
  open_menus || fail "no window to open the menus in"
done

xdotool key ctrl+q
for _ in $(seq 1 100); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$first" 2>/dev/null; then
  kill -TERM "$first"
fi
wait "$first"

criticals="$(grep -c -- "-CRITICAL \*\*" "$err")"
echo "criticals: $criticals"
grep -- "-CRITICAL \*\*" "$err" | sort | uniq -c | head -5
[[ "$criticals" -eq 0 ]] || fail "criticals on the first session's standard error"
echo PASS
