#!/usr/bin/env bash
# The normal launch stays alive with no window, a second launch hands its
# files to the first and exits, a third with no files is a reopen, and TERM
# quits the first cleanly. Runs on a private session bus (so no other test's
# instance answers) inside a temporary home (scripts/with-temp-home).
# Usage: single-instance.sh QUILLMAR   (exit 77: skipped, no display or bus)
set -uo pipefail
q="$1"
if [[ -z "${QM_SINGLE_INSTANCE_INNER:-}" ]]; then
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exit 77
  command -v dbus-run-session >/dev/null || exit 77
  # The toolkit would start an accessibility bus on the private bus; it can
  # outlive that bus and keep this test's output open. Nothing here needs it.
  export GTK_A11Y=none
  QM_SINGLE_INSTANCE_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

fail() { echo "FAIL: $*"; kill -TERM "$first" 2>/dev/null; exit 1; }
log="$XDG_STATE_HOME/Quillmar/logs/reader.log"
doc="$HOME/doc one.pdf"; : >"$doc"
odd="$HOME/-looks-like-an-option.pdf"; : >"$odd"

"$q" >/dev/null 2>&1 &
first=$!
for _ in $(seq 1 100); do
  grep -q "timing: launch-to-ready" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "timing: launch-to-ready" "$log" 2>/dev/null || fail "the first launch never became ready"
kill -0 "$first" 2>/dev/null || fail "the first launch did not stay alive"

(cd "$HOME" && timeout 20 "$q" "doc one.pdf" "./-looks-like-an-option.pdf" >/dev/null 2>&1) \
  || fail "the second launch did not hand over"
timeout 20 "$q" >/dev/null 2>&1 || fail "the reopen launch did not hand over"
for _ in $(seq 1 50); do
  grep -q "open: received $odd" "$log" && break
  sleep 0.1
done
grep -q "open: received $doc (" "$log" || fail "the first instance never received $doc"
grep -q "open: received $odd (" "$log" || fail "the first instance never received $odd"
kill -0 "$first" 2>/dev/null || fail "the first instance ended after the hand-over"

kill -TERM "$first"
status=0
wait "$first" || status=$?
[[ $status -eq 0 ]] || fail "TERM ended the application with status $status"
echo PASS
