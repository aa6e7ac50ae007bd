// The key derivation of a version 2 pair code: PairingV2::derive on a code it
// has not seen (PBKDF2-HMAC-SHA-256, 600000 iterations, 32 bytes, then three
// HKDF expansions), and on a code it has (the per-process cache). run.sh sets
// the first beside OpenSSL's own command line doing the same PBKDF2.
//
// With --derive N CODE… the program derives each code once and prints the
// milliseconds each took, one line a code, for run.sh.
#include "app/accounts/pairing/PairingV2.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A distinct 16-character code for every call: the alphabet's symbols picked
// by the digits of a counter in base 31.
std::string freshPairCode() {
    static unsigned long long counter = 0;
    const std::string alphabet = PairingV2::alphabet;
    unsigned long long n = ++counter;
    std::string code(16, 'A');
    for (int i = 15; i >= 0 && n; --i, n /= alphabet.size())
        code[static_cast<std::size_t>(i)] = alphabet[n % alphabet.size()];
    return code;
}

void BM_DeriveNewCode(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string code = freshPairCode();
        state.ResumeTiming();
        benchmark::DoNotOptimize(PairingV2::derive(code));
    }
}
BENCHMARK(BM_DeriveNewCode)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DeriveCachedCode(benchmark::State &state) {
    const std::string code = "ABCD-EFGH-JKMN-PQRS";
    PairingV2::derive(code);
    for (auto _ : state)
        benchmark::DoNotOptimize(PairingV2::derive(code));
}
BENCHMARK(BM_DeriveCachedCode);

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--derive") == 0) {
        for (int i = 2; i < argc; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto keys = PairingV2::derive(argv[i]);
            auto end = std::chrono::steady_clock::now();
            if (!keys)
                return 1;
            std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
