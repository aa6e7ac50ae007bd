#!/usr/bin/env bash
# The real application's status item over D-Bus: its menu (asked for the way
# a tray host asks) starts with the front document's block, "Open Folder…"
# and "New Window", then lists the item's own rows with ten of eleven recent
# items and no "Clear Menu"; choosing its Quit ends the application cleanly.
# Runs on a private session bus inside a temporary home.
# Usage: status-item.sh QUILLMAR SAMPLE_PDF   (exit 77: skipped)
set -uo pipefail
q="$1"
sample="$2"
if [[ -z "${QM_STATUS_ITEM_INNER:-}" ]]; then
  [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || exit 77
  command -v dbus-run-session >/dev/null || exit 77
  command -v gdbus >/dev/null || exit 77
  export GTK_A11Y=none
  QM_STATUS_ITEM_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

app=""
fail() { echo "FAIL: $*"; [[ -n "$app" ]] && kill -TERM "$app" 2>/dev/null; exit 1; }

doc="$HOME/Brief.pdf"
cp "$sample" "$doc" || fail "no sample document"
mkdir -p "$XDG_CONFIG_HOME/Quillmar"
{
  printf '{"recentItems": ['
  for i in $(seq 1 11); do
    [[ $i -gt 1 ]] && printf ','
    printf '{"path": "%s/recent%02d.pdf", "dir": false, "ts": %d}' "$HOME" "$i" $((2000 - i))
  done
  printf ']}\n'
} >"$XDG_CONFIG_HOME/Quillmar/defaults.json"

"$q" "$doc" >/dev/null 2>&1 &
app=$!
bus="org.kde.StatusNotifierItem-$app-1"
layout=""
for _ in $(seq 1 100); do
  gdbus call --session --dest "$bus" --object-path /MenuBar --method com.canonical.dbusmenu.AboutToShow 0 \
    >/dev/null 2>&1 && layout="$(gdbus call --session --dest "$bus" --object-path /MenuBar \
      --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []' 2>/dev/null)"
  [[ "$layout" == *"Brief.pdf"* ]] && break
  sleep 0.2
done
[[ -n "$layout" ]] || fail "the status item never answered on $bus"
[[ "$layout" == *"Brief.pdf"* ]] || fail "the front document's block is missing: $layout"

# The labels in order, one a line.
labels="$(grep -o "'label': <'[^']*'>" <<<"$layout" | sed "s/'label': <'\(.*\)'>/\1/")"
[[ "$(head -1 <<<"$labels")" == "Brief.pdf" ]] || fail "the menu does not start with the document: $labels"
# After the document's block (the tab menu's), the Dock's two rows and the item's own.
labels="$(sed -n '/^Open Folder…$/,$p' <<<"$labels")"
want="Open Folder…
New Window
Reload & Recache
Open Folder…
New Window
Open Recent"
for i in $(seq 1 10); do want+=$'\n'"recent$(printf %02d "$i").pdf"; done
want+="
Settings…
Permissions…
Agreements Needing Attention…
Sign In to Lumevaro Account…
Pair with iPhone…
Quillmar Help
About Quillmar
Quit Quillmar"
[[ "$labels" == "$want" ]] || fail "the rows differ:"$'\n'"$labels"
[[ "$layout" != *"Clear Menu"* ]] || fail "the status copy of Open Recent has Clear Menu"

# The id of "Quit Quillmar": the number that opens its item.
quit="$(grep -o "([0-9]*, {[^}]*'label': <'Quit Quillmar'>" <<<"$layout" | grep -o "^([0-9]*" | tr -d '(')"
[[ -n "$quit" ]] || fail "no Quit row"
gdbus call --session --dest "$bus" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
  "$quit" clicked '<0>' 0 >/dev/null || fail "the click on Quit was refused"
for _ in $(seq 1 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "Quit did not end the application"
status=0
wait "$app" || status=$?
app=""
[[ $status -eq 0 ]] || fail "Quit ended the application with status $status"
echo PASS
