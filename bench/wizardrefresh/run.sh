#!/usr/bin/env bash
# Builds the wizard refresh benchmark (benchmarks are not part of the default
# build) and runs it. Run it pinned, e.g. taskset -c 2-7 build/bench/wizardrefresh-run.sh.
# Usage: wizardrefresh-run.sh [PASSES]   (default 20000 of each, in rounds)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$here/.." && pwd)"
cmake --build "$build" --target bench_wizardrefresh >/dev/null
exec "$build/bench/bench_wizardrefresh" "$@"
