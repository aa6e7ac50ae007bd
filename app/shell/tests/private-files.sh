#!/usr/bin/env bash
# A launch under umask 022 that opens a PDF and quits: every folder the
# application keeps its own files in is 0700 and every file there 0600 (the
# settings, the reader log, usage statistics, snapshots of the document, the
# working folder's pages); the web views' data and cache folders are 0700.
# Runs on a private session bus inside a temporary home (scripts/with-temp-home).
# Usage: private-files.sh QUILLMAR SAMPLE.pdf   (exit 77: skipped, no display or bus)
set -uo pipefail
q="$1"
sample="$2"
if [[ -z "${QM_PRIVATE_FILES_INNER:-}" ]]; then
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exit 77
  command -v dbus-run-session >/dev/null || exit 77
  # The toolkit would start an accessibility bus on the private bus; it can
  # outlive that bus and keep this test's output open. Nothing here needs it.
  export GTK_A11Y=none
  QM_PRIVATE_FILES_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

umask 022
fail() { echo "FAIL: $*"; kill -TERM "$first" 2>/dev/null; exit 1; }
support="$XDG_DATA_HOME/Quillmar"
logs="$XDG_STATE_HOME/Quillmar/logs"
work="$HOME/Ostrel Review and Compare"
# The web engine names its folders after the program.
web=("$XDG_DATA_HOME/$(basename "$q")" "$XDG_CACHE_HOME/$(basename "$q")")
doc="$HOME/report.pdf"
cp "$sample" "$doc" && chmod 644 "$doc" || { echo "FAIL: no sample document at $sample"; exit 1; }

"$q" "$doc" >/dev/null 2>&1 &
first=$!
for _ in $(seq 1 300); do
  grep -q "open: received $doc" "$logs/reader.log" 2>/dev/null &&
    compgen -G "$support/versions/*/*__report.pdf" >/dev/null && break
  sleep 0.1
done
grep -q "open: received $doc" "$logs/reader.log" 2>/dev/null || fail "the document never arrived"
compgen -G "$support/versions/*/*__report.pdf" >/dev/null || fail "no snapshot of the document"
kill -TERM "$first"
wait "$first"

for made in "$logs/reader.log" "$support/usage-stats.json" "$work" "${web[@]}"; do
  [[ -e "$made" ]] || fail "$made was not made"
done
open=$(find "$support" "$XDG_STATE_HOME/Quillmar" "$work" "$XDG_CONFIG_HOME/Quillmar" \
  \( \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \) \) -printf '%m %p\n')
[[ -z "$open" ]] || fail "open to others: $open"
# What the engine keeps inside its folders is its own; the folders close it off.
for folder in "${web[@]}"; do
  [[ "$(stat -c %a "$folder")" == 700 ]] || fail "open to others: $(stat -c '%a %n' "$folder")"
done
[[ "$(stat -c %a "$doc")" == 644 ]] || fail "the document's own mode changed"
echo PASS
