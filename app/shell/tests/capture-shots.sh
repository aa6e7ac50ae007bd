#!/usr/bin/env bash
# The welcome picture, the permission guide's window and the reconnect page
# as a person takes them: through scripts/capture, on this build and on a copy whose bundle has
# no welcome script (its page draws only its background). Run inside a
# temporary home (scripts/with-temp-home). The pictures are copied to
# QM_TEST_SHOTS when that names a folder.
# Usage: capture-shots.sh QUILLMAR RESOURCES SOURCE_ROOT   (exit 77: no Xvfb)
set -uo pipefail
q="$1"
resources="$2"
root="$3"
command -v Xvfb >/dev/null || exit 77
failed=0
fail() { echo "FAIL: $*"; failed=1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/qm-capture-shots-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Standard output without the accessibility registry's banner, which the
# session bus of the run may print there.
capture() {
  QUILLMAR="$1" "$root/scripts/capture" "${@:2}" >"$work/out" 2>"$work/err"
  local status=$?
  grep -v '^SpiRegistry ' "$work/out"
  return "$status"
}

# Luminance (0..1) of the pixel at (x, y) of an 8-bit RGB or RGBA PNG.
luminance() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
pos, idat, width = 8, b"", 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        channels = {2: 3, 6: 4}[colour]
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
for r in range(y + 1):
    kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - channels] if i >= channels else 0
        b, c = prev[i], prev[i - channels] if i >= channels else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    prev = line
red, green, blue = prev[x * channels:x * channels + 3]
print("%.2f" % ((0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255))
PY
}

# Light and dark, start and tools tab: written, reported, and in their theme.
for shot in "light" "dark --dark" "tools --tab tools"; do
  set -- $shot
  name="$1"; shift
  png="$work/welcome-$name.png"
  out="$(capture "$q" --welcome-shot "$png" "$@")"; status=$?
  [[ "$status" == 0 ]] || fail "$name ended $status: $out $(cat "$work/err")"
  [[ "$out" =~ ^OK\ $png\ \(([0-9]+)\ bytes,\ 1280x900,\ content\ span\ 0\.[0-9]{2}\)$ ]] || fail "$name printed: $out"
  [[ "${BASH_REMATCH[1]:-x}" == "$(stat -c %s "$png" 2>/dev/null)" ]] || fail "$name: the byte count is not the file's"
  corner="$(luminance "$png" 20 880 2>/dev/null)"
  if [[ "$name" == *dark ]]; then
    awk "BEGIN{exit !($corner < 0.3)}" || fail "$name: background $corner is not dark"
  else
    awk "BEGIN{exit !($corner > 0.8)}" || fail "$name: background $corner is not light"
  fi
  [[ -n "${QM_TEST_SHOTS:-}" ]] && mkdir -p "$QM_TEST_SHOTS" && cp "$png" "$QM_TEST_SHOTS/"
done
cmp -s "$work/welcome-light.png" "$work/welcome-tools.png" && fail "the tools tab looks like the start tab"

# No output path: 2. Started directly rather than by the service: refused, 9.
out="$(capture "$q" --welcome-shot --dark)"; status=$?
[[ "$status" == 2 ]] || fail "no OUT ended $status"
grep -qx -- "--welcome-shot needs an output path" "$work/err" || fail "no OUT said: $(cat "$work/err")"
"$q" --welcome-shot "$work/direct.png" 2>"$work/err"; status=$?
[[ "$status" == 9 && ! -e "$work/direct.png" ]] || fail "a direct launch ended $status"
grep -q "^capture refused: .*scripts/capture" "$work/err" || fail "a direct launch said: $(cat "$work/err")"

# A page that draws nothing: 3, and an older picture at OUT stays as it was.
copy="$work/copy"
mkdir -p "$copy/bin" "$copy/share/quillmar/engine"
cp -l "$q" "$copy/bin/quillmar" 2>/dev/null || cp "$q" "$copy/bin/quillmar"
cp "$resources/capture-machine.json" "$copy/share/quillmar/"
echo "older picture" >"$work/blank.png"
out="$(capture "$copy/bin/quillmar" --welcome-shot "$work/blank.png")"; status=$?
[[ "$status" == 3 ]] || fail "a blank page ended $status: $out $(cat "$work/err")"
[[ -z "$out" ]] || fail "a blank page reported: $out"
grep -q "^welcome-shot: BLANK FRAME: luminance span [0-9.-]* over the content area, nothing was drawn. Not written.$" \
  "$work/err" || fail "a blank page said: $(cat "$work/err")"
[[ "$(cat "$work/blank.png")" == "older picture" ]] || fail "the blank frame touched the older picture"

# The permission guide's window is a real window: the service asks the
# presence tool first (here one that finds nobody), and the mode stays on its
# loop until it is ended.
mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\nexit 0\n' >"$HOME/.local/bin/quillmar-presence"
chmod +x "$HOME/.local/bin/quillmar-presence"
QUILLMAR="$q" setsid "$root/scripts/capture" --permission-shot summary --light >"$work/perm" 2>&1 &
runner=$!
sleep 6
if kill -0 "$runner" 2>/dev/null; then
  kill -TERM -- "-$runner" 2>/dev/null
  wait "$runner" 2>/dev/null
else
  wait "$runner"; fail "--permission-shot ended at once ($?): $(grep -v dbus-daemon "$work/perm")"
fi
grep -q "capture refused" "$work/perm" && fail "--permission-shot was refused: $(cat "$work/perm")"

# The permission guide's window capture: the checklist's frames and the drag
# helper's card, light and dark, painted to files; a window below the least
# height is reported clipped.
mkdir -p "$work/windowshot" "$work/windowshot-short"
out="$(capture "$q" --permission-windowshot "$work/windowshot")" ||
  fail "--permission-windowshot failed: $out $(cat "$work/err")"
pngs=$(find "$work/windowshot" -name '*.png' | wc -l)
[[ "$pngs" == 14 ]] || fail "--permission-windowshot wrote $pngs pictures, not 14: $out"
out="$(VK_WINDOWSHOT_HEIGHT=500 capture "$q" --permission-windowshot "$work/windowshot-short")"
status=$?
[[ "$status" == 1 ]] || fail "a 500-point window ended with $status, not 1"
grep -q "CLIPPED by 60pt" <<<"$out" || fail "a 500-point window was not reported clipped: $out"

# The reconnect page, light and dark, with its fixture rows; a folder that
# cannot be written gives a failure line for each appearance.
mkdir -p "$work/reconnect"
out="$(capture "$q" --reconnect-windowshot "$work/reconnect")" ||
  fail "--reconnect-windowshot failed: $out $(cat "$work/err")"
for look in light dark; do
  grep -q "^wrote $work/reconnect/reconnect-$look.png 540x" <<<"$out" ||
    fail "no reconnect-$look.png line: $out"
  [[ -s "$work/reconnect/reconnect-$look.png" ]] || fail "reconnect-$look.png is missing"
  [[ -n "${QM_TEST_SHOTS:-}" ]] && mkdir -p "$QM_TEST_SHOTS" &&
    cp "$work/reconnect/reconnect-$look.png" "$QM_TEST_SHOTS/"
done
# Both pictures' names taken by folders: no file can be written there, not
# even by root.
mkdir -p "$work/taken/reconnect-light.png" "$work/taken/reconnect-dark.png"
out="$(capture "$q" --reconnect-windowshot "$work/taken")"
status=$?
[[ "$status" == 1 ]] || fail "an unwritable folder ended with $status, not 1"
[[ "$(grep -c '^FAIL could not write' <<<"$out")" == 2 ]] || fail "not two write failures: $out"

[[ "$failed" == 0 ]] && echo PASS
exit "$failed"
