#!/usr/bin/env bash
# The theme and engine-scheme self-tests as a person runs them, on this build
# and on copies of it whose bundle lacks the reader page, its derive line or
# its character maps. Run inside a temporary home (scripts/with-temp-home).
# Usage: selftest-modes.sh theme|engine QUILLMAR RESOURCES
#   (exit 77: skipped, the engine mode has no display)
set -uo pipefail
mode="$1"
q="$2"
resources="$3"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A copy of the executable with a bundle of its own beside it.
copy="$(mktemp -d "${TMPDIR:-/tmp}/qm-selftest-XXXXXX")"
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/bin" "$copy/share/quillmar/engine/vendor/pdfjs"
cp -l "$q" "$copy/bin/quillmar" 2>/dev/null || cp "$q" "$copy/bin/quillmar"
page="$copy/share/quillmar/engine/vendor/pdfjs/reader.html"

expect() { # status, output pattern, command...
  local want="$1" pattern="$2"; shift 2
  local out; out="$("$@" 2>/dev/null)"; local got=$?
  [[ "$got" == "$want" ]] || fail "$* ended $got, want $want: $out"
  grep -qE -- "$pattern" <<<"$out" || fail "$* printed no line like '$pattern': $out"
}

if [[ "$mode" == theme ]]; then
  expect 0 '^theme audit selftest: PASS \(6 address cases, 32 page checks on the bundled reader.html\)$' \
    "$q" --selftest-theme-audit
  expect 2 "^theme audit selftest: NOT MEASURED \(no reader.html in this bundle at $page\)$" \
    "$copy/bin/quillmar" --selftest-theme-audit
  grep -vF "if(PT_MODE === 'system') pTheme = ptSchemeTheme();" "$resources/engine/vendor/pdfjs/reader.html" >"$page"
  expect 1 '^FAIL page: DECOY planted: got derive line not found, want found$' \
    "$copy/bin/quillmar" --selftest-theme-audit
else
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exit 77
  out="$("$q" --selftest-engine-scheme 2>/dev/null)"; status=$?
  [[ "$status" == 0 ]] || fail "--selftest-engine-scheme ended $status: $out"
  [[ "$(grep -c '^PASS  ' <<<"$out")" == 6 && "$(wc -l <<<"$out")" == 6 ]] || fail "not six PASS lines: $out"
  cp "$resources/engine/vendor/pdfjs/reader.html" "$page"
  expect 1 "^NOT MEASURED  no cmaps/UniJIS-UCS2-H.bcmap beside $page$" \
    "$copy/bin/quillmar" --selftest-engine-scheme
fi
[[ "$failed" == 0 ]] && echo PASS
exit "$failed"
