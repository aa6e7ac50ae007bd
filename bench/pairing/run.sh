#!/usr/bin/env bash
# The version 2 key derivation beside OpenSSL's command line doing the same
# PBKDF2 (HMAC-SHA-256, 600000 iterations, 32 bytes, the same salt), on the
# same codes, one derivation at a time:
#   ours:      bench_pairing --derive CODE (PairingV2::derive: the PBKDF2 and
#              three HKDF expansions), timed inside the process
#   reference: openssl kdf … PBKDF2, timed from outside less the time of a
#              bare "openssl version" just before (its process start)
# So both figures are the derivation alone, without loading the program.
# Prints milliseconds per derivation for both and their ratio (the goal: at
# most 1.1). Run it pinned, e.g. taskset -c 2-7 build/bench/pairing-run.sh.
# Usage: pairing-run.sh [COUNT]   (default 10 codes)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Benchmarks are not part of the default build: build this one (a no-op when
# it is up to date).
cmake --build "$here/.." --target bench_pairing >/dev/null
count="${1:-10}"
command -v openssl >/dev/null || { echo "pairing-run.sh: openssl is missing" >&2; exit 2; }
alphabet=ABCDEFGHJKMNPQRSTUVWXYZ23456789
codes=()
for i in $(seq "$count"); do
  code=""
  n=$((i * 7919 + 104729))
  for _ in $(seq 16); do code+="${alphabet:$((n % 31)):1}"; n=$((n / 31 + i * 31 + 17)); done
  codes+=("$code")
done

# One code at a time, ours then theirs, so that whatever else the machine is
# doing weighs on both alike.
now() { date +%s%N; }
ours_ms=()
theirs_ms=()
for code in "${codes[@]}"; do
  ours_ms+=("$("$here/bench_pairing" --derive "$code")")
  start=$(now)
  openssl version >/dev/null
  started=$(now)
  openssl kdf -keylen 32 -kdfopt "pass:$code" -kdfopt salt:qmr-pair-v2 -kdfopt iter:600000 \
    -kdfopt digest:SHA256 PBKDF2 >/dev/null
  end=$(now)
  # The derivation alone: the kdf run less a bare start of the same program.
  theirs_ms+=("$(awk -v ns="$((end - started - (started - start)))" 'BEGIN { printf "%.3f", ns / 1000000 }')")
done
mean() { printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.1f", s / NR }'; }
ours=$(mean "${ours_ms[@]}")
theirs=$(mean "${theirs_ms[@]}")

printf '%-52s %8.1f ms per code\n' "PairingV2::derive (PBKDF2 + 3 HKDF)" "$ours"
printf '%-52s %8.1f ms per code\n' "openssl kdf PBKDF2 (less its process start)" "$theirs"
printf '%-52s %8.3f\n' "ratio (ours / openssl)" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
