#!/usr/bin/env bash
# Runs a launch mode and prints "exit=N" after its report, so that one
# pattern checks the report and the status together.
# Usage: run-mode.sh QUILLMAR FLAG            (a mode without a folder)
#        run-mode.sh --shots QUILLMAR FLAG    (a folder "shots" in HOME follows FLAG)
set -u
if [[ "$1" == "--shots" ]]; then
  shift
  mkdir -p "$HOME/shots"
  "$1" "$2" "$HOME/shots"
else
  "$@"
fi
echo "exit=$?"
