#!/usr/bin/env bash
# Runs a launch mode and prints "exit=N" after its report, so that one
# pattern checks the report and the status together.
# Usage: run-mode.sh QUILLMAR FLAG            (a mode without a folder)
#        run-mode.sh --shots QUILLMAR FLAG    (a folder "shots" in HOME follows FLAG)
# Screenshot modes run as a capture run, through the capture service.
set -u
if [[ "$1" == "--shots" ]]; then
  shift
  mkdir -p "$HOME/shots"
  QUILLMAR="$1" "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/capture" "$2" "$HOME/shots" 2>/dev/null
else
  "$@"
fi
echo "exit=$?"
