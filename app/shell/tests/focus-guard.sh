#!/usr/bin/env bash
# The focus guard's launch modes as the build runs them: with
# VK_SELFTEST_FOCUS_GUARD=1 (set by CTest) the self-test passes its eleven
# checks and the decoy is caught; without it the self-test reports BROKEN.
# Usage: focus-guard.sh QUILLMAR
set -uo pipefail
q="$1"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
[[ "${VK_SELFTEST_FOCUS_GUARD:-}" == 1 ]] || fail "CTest did not set VK_SELFTEST_FOCUS_GUARD=1"

out="$("$q" --selftest-focus-guard 2>&1)"; status=$?
[[ "$status" == 0 ]] || fail "--selftest-focus-guard ended $status: $out"
[[ "$(grep -c '^  ok    ' <<<"$out")" == 11 ]] || fail "not eleven ok lines: $out"
[[ "$(tail -n1 <<<"$out")" == "focus guard: a selftest that takes focus fails the build" ]] || fail "closing line: $out"

out="$(env -u VK_SELFTEST_FOCUS_GUARD "$q" --selftest-focus-guard 2>&1)"; status=$?
[[ "$status" == 1 ]] || fail "without the variable the self-test ended $status"
[[ "$(tail -n1 <<<"$out")" == "focus guard: BROKEN" ]] || fail "without the variable: $out"

# The decoy tries a real activation: a window made key when there is a
# display, else the hook point alone. Either way an armed guard stops it.
err="$("$q" --selftest-focus-guard-decoy 2>&1 >/dev/null)"; status=$?
[[ "$status" == 97 ]] || fail "the armed decoy ended $status: $err"
grep -q '^FOCUS GRAB: --selftest-focus-guard-decoy .*(SelftestFocusGuard)\.$' <<<"$err" || fail "no FOCUS GRAB line: $err"
err="$(env -u VK_SELFTEST_FOCUS_GUARD "$q" --selftest-focus-guard-decoy 2>&1 >/dev/null)"; status=$?
[[ "$status" == 1 && "$err" == "focus guard decoy: activate was NOT intercepted" ]] ||
  fail "the unarmed decoy ended $status: $err"

[[ "$failed" == 0 ]] && echo PASS
exit "$failed"
