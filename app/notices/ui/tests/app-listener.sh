#!/usr/bin/env bash
# The running application listens for notice posts: it writes the listener
# marker with its process id and answers a post sent by another process.
# Runs on a private session bus inside a temporary home (scripts/with-temp-home).
# Usage: app-listener.sh QUILLMAR   (exit 77: skipped, no display, bus or gdbus)
set -uo pipefail
q="$1"
if [[ -z "${QM_LISTENER_INNER:-}" ]]; then
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exit 77
  command -v dbus-run-session >/dev/null && command -v gdbus >/dev/null || exit 77
  # The toolkit would start an accessibility bus on the private bus; it can
  # outlive that bus and keep this test's output open. Nothing here needs it.
  export GTK_A11Y=none
  QM_LISTENER_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

channel=com.lumevaro.quillmar.notice
marker="$XDG_CACHE_HOME/$channel.listener"
fail() { echo "FAIL: $*"; kill -TERM "$app" 2>/dev/null; exit 1; }

"$q" >/dev/null 2>&1 &
app=$!
for _ in $(seq 1 100); do
  [[ "$(cat "$marker" 2>/dev/null)" == "$app" ]] && break
  sleep 0.1
done
[[ "$(cat "$marker" 2>/dev/null)" == "$app" ]] || fail "no listener marker naming $app"

reply="$(timeout 20 gdbus call --session --dest "$channel" --object-path /com/lumevaro/quillmar/notice \
  --method "$channel.Post" "{'kind': <'open-failed'>, 'body': <'Lease.pdf is damaged.'>}" 2>&1)" \
  || fail "the post was not answered: $reply"
kill -0 "$app" 2>/dev/null || fail "the application ended after the post"

kill -TERM "$app"
wait "$app" 2>/dev/null
echo PASS
