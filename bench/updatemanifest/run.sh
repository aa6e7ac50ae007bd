#!/usr/bin/env bash
# Builds the update manifest benchmark (benchmarks are not part of the default
# build) and runs it. Run it pinned, e.g. taskset -c 6,7 build/bench/updatemanifest-run.sh.
# Usage: updatemanifest-run.sh [ROUNDS]   (default 7, after one warm-up round)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$here/.." && pwd)"
cmake --build "$build" --target bench_updatemanifest >/dev/null
exec "$build/bench/bench_updatemanifest" "$@"
