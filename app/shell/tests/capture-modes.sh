#!/usr/bin/env bash
# The capture gate and the capture settings suite as a person meets them: a
# gated screenshot mode started directly is refused and writes nothing; the
# same mode through scripts/capture renders; a copy that names no capture
# machine is refused even there. Run inside a temporary home.
# Usage: capture-modes.sh QUILLMAR CAPTURE_SCRIPT   (exit 77: no Xvfb)
set -uo pipefail
q="$1"
capture="$2"
command -v Xvfb >/dev/null || exit 77
failed=0
fail() { echo "FAIL: $*"; failed=1; }
config="$XDG_CONFIG_HOME/Quillmar"
refused="capture refused: not started by the capture service (run: scripts/capture <mode> <arguments>)"

# Gated modes started directly: refused on the flag alone, before any folder
# or output path is looked at, and nothing is written.
shots="$HOME/shots"
mkdir -p "$shots"
for args in "--notice-shot $shots" "--notice-shot" "--welcome-shot --dark" "--permission-shot"; do
  # shellcheck disable=SC2086
  err="$("$q" $args 2>&1 >/dev/null)"; status=$?
  [[ "$status" == 9 && "$err" == "$refused" ]] || fail "$args ended $status: $err"
done
[[ -z "$(ls -A "$shots")" ]] || fail "a refused launch wrote into $shots"

# Through the capture service the notice shots are rendered.
out="$(QUILLMAR="$q" "$capture" --notice-shot "$shots" 2>/dev/null)"; status=$?
[[ "$status" == 0 ]] || fail "scripts/capture --notice-shot ended $status: $out"
pngs="$(find "$shots" -name '*.png' -size +0 | wc -l)"
[[ "$pngs" -gt 0 ]] || fail "no PNGs through the runner"
for png in "$shots"/*.png; do
  [[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || fail "$png is no PNG"
done
run="$(ls "$HOME/.drovix-capture/runs")"
[[ "$(wc -l <<<"$run")" == 1 ]] || fail "not one run folder: $run"
grep -q '"offscreen": true' "$HOME/.drovix-capture/runs/$run/request.json" || fail "request.json: not off screen"
grep -q '"status": 0' "$HOME/.drovix-capture/runs/$run/result.json" || fail "result.json: no status 0"
[[ ! -e "$HOME/.drovix-capture/gui.lock" ]] || fail "the lock outlived the run"
[[ -z "$(ls -A "$config/suites" 2>/dev/null)" ]] || fail "the run's suite outlived it"

# A finished run is no live run: its id cannot be reused to get past the gate.
err="$(DROVIX_CAPTURE_RUN="$run" "$q" --notice-shot "$shots" 2>&1 >/dev/null)"; status=$?
[[ "$status" == 9 && "$err" == "capture refused: DROVIX_CAPTURE_RUN names no live capture service run"* ]] ||
  fail "a finished run's id ended $status: $err"

# A copy that carries no machine file (as an installed copy) refuses every gated mode.
copy="$HOME/copy"
mkdir -p "$copy/bin" "$copy/share/quillmar"
cp "$q" "$copy/bin/quillmar"
err="$(QUILLMAR="$copy/bin/quillmar" "$capture" --notice-shot "$shots" 2>&1 >/dev/null | grep '^capture refused')"
[[ "$err" == "capture refused: this computer is not the capture machine (this copy names none); capture runs only there" ]] ||
  fail "the copy: $err"

# The capture settings suite: not measured without settings of one's own;
# with them, they read normally outside a run and are hidden inside one.
expect() { # status, first line, command...
  local want="$1" line="$2"; shift 2
  local out; out="$("$@" 2>/dev/null)"; local got=$?
  [[ "$got" == "$want" && "$(head -n1 <<<"$out")" == "$line" ]] || fail "$* ended $got: $out"
}
expect 4 "NOT MEASURED: no run, and the app's own settings domain holds no keys" "$q" --selftest-capture-settings
expect 4 "NOT MEASURED: the app's own settings domain holds no keys to hide" \
  env DROVIX_CAPTURE_RUN=x DROVIX_CAPTURE_DEFAULTS_SUITE=com.tavenhold.drovix-capture.selftest-a \
  "$q" --selftest-capture-settings
mkdir -p "$config"
printf '{"menu_bar_icon": false, "VKNotice.placement": "top"}' >"$config/defaults.json"
expect 0 "PASS capture settings selftest (no run: the app's own settings read normally)" \
  "$q" --selftest-capture-settings
expect 0 "PASS capture settings selftest (in a run: 2 real keys hidden, write stayed in the suite)" \
  env QUILLMAR="$q" "$capture" --selftest-capture-settings
expect 0 "PASS capture settings selftest (in a run: 2 real keys hidden, write stayed in the suite)" \
  env DROVIX_CAPTURE_RUN=x DROVIX_CAPTURE_DEFAULTS_SUITE=com.tavenhold.drovix-capture.selftest-b \
  "$q" --selftest-capture-settings
[[ ! -e "$config/suites/com.tavenhold.drovix-capture.selftest-b.json" ]] || fail "the .selftest- suite was left behind"
expect 0 "PASS capture settings selftest (in a run: 2 real keys hidden, write stayed in the suite)" \
  env DROVIX_CAPTURE_RUN=x DROVIX_CAPTURE_DEFAULTS_SUITE=com.tavenhold.drovix-capture.kept \
  "$q" --selftest-capture-settings
[[ -e "$config/suites/com.tavenhold.drovix-capture.kept.json" ]] || fail "a run's own suite was removed"
# A suite that already holds one of the person's keys shows as a leak.
printf '{"menu_bar_icon": true}' >"$config/suites/com.tavenhold.drovix-capture.leak.json"
expect 1 "FAIL: 1 of 2 real settings read through a capture run" \
  env DROVIX_CAPTURE_RUN=x DROVIX_CAPTURE_DEFAULTS_SUITE=com.tavenhold.drovix-capture.leak \
  "$q" --selftest-capture-settings
[[ "$(cat "$config/defaults.json")" == '{"menu_bar_icon": false, "VKNotice.placement": "top"}' ]] ||
  fail "the person's settings changed: $(cat "$config/defaults.json")"

[[ "$failed" == 0 ]] && echo PASS
exit "$failed"
