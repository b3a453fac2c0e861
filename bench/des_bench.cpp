// DES and triple-DES ECB throughput of the library's engine beside OpenSSL's,
// in one run, so the ratio can be read straight off the bytes-per-second
// counters. Both sides get precomputed key schedules; the library's
// Reader::des, which builds its schedule per call, is measured separately.
// The key schedules (three keys each) are compared last, as a ratio of the
// library's time to OpenSSL's (the goal is at most 1.0).
//
// Run: build/bench/des_bench

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <qkreader/Reader.h>

#include "MeanTimes.h"
#include "util/Des.h"

namespace {

using benchtimes::meanNs;
using benchtimes::nowNs;
using benchtimes::recordMean;

using qk::util::DesSchedule;
using Bytes = std::vector<std::uint8_t>;

// Must stay a multiple of the 8-byte DES block: the OpenSSL loops step by 8 and write a whole
// block each time, so 4096 gives exactly 512 blocks, while a remainder would make the last step
// run past the buffers.
constexpr std::size_t kBufferSize = 4096;

// The fixed seed makes the bytes repeat from call to call and run to run, which is how the two
// sides of a comparison get identical input without sharing a buffer. Each byte is the low 8 bits
// of one generator output.
Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// Three 8-byte keys laid end to end, at offsets 0, 8 and 16. The static is filled on the first
// call, so the key-schedule loops, which call this while being timed, do not pay for generating it
// on each pass.
const Bytes& keyMaterial() {
    static const Bytes key = randomBytes(24, 1);
    return key;
}

// OpenSSL's const_DES_cblock is, despite its name, an array type without const, so constness has
// to be cast away to pass read-only data. Use it for arguments OpenSSL only reads; `p` must have 8
// readable bytes.
const_DES_cblock* inputBlock(const std::uint8_t* p) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(p));
}

DesSchedule ourSchedule() {
    DesSchedule schedule;
    // Slot n takes the 8 bytes at offset 8 * n, the same split the OpenSSL benchmarks use for k1,
    // k2 and k3.
    for (int slot = 0; slot < 3; ++slot) {
        schedule.loadKey(keyMaterial().data() + 8 * slot, 8, slot);
    }
    return schedule;
}

// Call it after the timed loop, when the iteration count is final. It assumes that each iteration
// handled one whole buffer: 100 iterations report 409600 bytes.
void setCounters(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}

void BM_OursDesEncrypt(benchmark::State& state) {
    const DesSchedule schedule = ourSchedule();
    // Seed 2 is used by the OpenSSL counterpart too; change both together or the two sides no
    // longer work on the same data.
    const Bytes in = randomBytes(kBufferSize, 2);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        schedule.encrypt(0, in.data(), in.size(), out.data());
        // Nothing reads `out`, so the pointer is made to escape and memory is then declared
        // touched; otherwise the compiler could treat the stores as dead wherever it can see them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OpenSslDesEncrypt(benchmark::State& state) {
    DES_key_schedule ks;
    // The unchecked call skips the parity and weak-key tests. The key bytes are random and carry
    // no parity bits, so the checked variant could refuse them.
    DES_set_key_unchecked(inputBlock(keyMaterial().data()), &ks);
    const Bytes in = randomBytes(kBufferSize, 2);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        // DES_ecb_encrypt handles a single block, so one iteration makes 512 calls and their
        // overhead is part of OpenSSL's figure; the library gets the buffer in one call.
        for (std::size_t i = 0; i < kBufferSize; i += 8) {
            DES_ecb_encrypt(inputBlock(in.data() + i), reinterpret_cast<DES_cblock*>(&out[i]), &ks,
                            DES_ENCRYPT);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OursDesDecrypt(benchmark::State& state) {
    const DesSchedule schedule = ourSchedule();
    // Random bytes serve as ciphertext, since any 8-byte block is valid DES input and the result
    // is not checked.
    const Bytes in = randomBytes(kBufferSize, 3);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        schedule.decrypt(0, in.data(), in.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OpenSslDesDecrypt(benchmark::State& state) {
    DES_key_schedule ks;
    DES_set_key_unchecked(inputBlock(keyMaterial().data()), &ks);
    const Bytes in = randomBytes(kBufferSize, 3);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBufferSize; i += 8) {
            // The schedule is the same kind as for encryption; only the flag makes OpenSSL apply
            // the round keys in reverse.
            DES_ecb_encrypt(inputBlock(in.data() + i), reinterpret_cast<DES_cblock*>(&out[i]), &ks,
                            DES_DECRYPT);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OursTripleDesEncrypt(benchmark::State& state) {
    const DesSchedule schedule = ourSchedule();
    const Bytes in = randomBytes(kBufferSize, 4);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        schedule.encrypt3(in.data(), in.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OpenSslTripleDesEncrypt(benchmark::State& state) {
    DES_key_schedule k1, k2, k3;
    DES_set_key_unchecked(inputBlock(keyMaterial().data()), &k1);
    DES_set_key_unchecked(inputBlock(keyMaterial().data() + 8), &k2);
    DES_set_key_unchecked(inputBlock(keyMaterial().data() + 16), &k3);
    const Bytes in = randomBytes(kBufferSize, 4);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBufferSize; i += 8) {
            // Each block is encrypted with k1, decrypted with k2 and encrypted with k3.
            DES_ecb3_encrypt(inputBlock(in.data() + i), reinterpret_cast<DES_cblock*>(&out[i]), &k1,
                             &k2, &k3, DES_ENCRYPT);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OursTripleDesDecrypt(benchmark::State& state) {
    const DesSchedule schedule = ourSchedule();
    const Bytes in = randomBytes(kBufferSize, 5);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        schedule.decrypt3(in.data(), in.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_OpenSslTripleDesDecrypt(benchmark::State& state) {
    DES_key_schedule k1, k2, k3;
    DES_set_key_unchecked(inputBlock(keyMaterial().data()), &k1);
    DES_set_key_unchecked(inputBlock(keyMaterial().data() + 8), &k2);
    DES_set_key_unchecked(inputBlock(keyMaterial().data() + 16), &k3);
    const Bytes in = randomBytes(kBufferSize, 5);
    Bytes out(kBufferSize);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBufferSize; i += 8) {
            // Undoes the encryption order: decrypt with k3, encrypt with k2, decrypt with k1. The
            // keys are still passed as k1, k2, k3.
            DES_ecb3_encrypt(inputBlock(in.data() + i), reinterpret_cast<DES_cblock*>(&out[i]), &k1,
                             &k2, &k3, DES_DECRYPT);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// The whole class call: argument checks, key schedule, result vector.
void BM_ReaderDesTripleEncrypt(benchmark::State& state) {
    const qk::reader::Reader::Bytes key(keyMaterial().begin(), keyMaterial().end());
    const qk::reader::Reader::Bytes in = randomBytes(kBufferSize, 6);
    qk::reader::Reader::Bytes out;
    for (auto _ : state) {
        qk::reader::Reader::des(0x11, key, in, out);
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state);
}

// Key setup alone, as paid by every Reader::des call and every envelope.
void BM_OursKeySchedule(benchmark::State& state) {
    // Taken right before the loop, because recordMean divides all the time since `start` by the
    // iterations; any setup placed in between would count as key-schedule time.
    const double start = nowNs();
    for (auto _ : state) {
        // Built anew inside the loop so that construction and all three key loads are timed.
        DesSchedule schedule = ourSchedule();
        benchmark::DoNotOptimize(&schedule);
    }
    recordMean(state, "ours", start);
}

void BM_OpenSslKeySchedule(benchmark::State& state) {
    const double start = nowNs();
    for (auto _ : state) {
        DES_key_schedule k1, k2, k3;
        DES_set_key_unchecked(inputBlock(keyMaterial().data()), &k1);
        DES_set_key_unchecked(inputBlock(keyMaterial().data() + 8), &k2);
        DES_set_key_unchecked(inputBlock(keyMaterial().data() + 16), &k3);
        // The three schedules are separate objects, so each needs its own escape to keep its key
        // setup from being dropped as unused.
        benchmark::DoNotOptimize(&k1);
        benchmark::DoNotOptimize(&k2);
        benchmark::DoNotOptimize(&k3);
    }
    // The names "openssl" here and "ours" above are the keys main looks up; a mismatch would
    // silently drop the ratio line.
    recordMean(state, "openssl", start);
}

}  // namespace

BENCHMARK(BM_OursDesEncrypt);
BENCHMARK(BM_OpenSslDesEncrypt);
BENCHMARK(BM_OursDesDecrypt);
BENCHMARK(BM_OpenSslDesDecrypt);
BENCHMARK(BM_OursTripleDesEncrypt);
BENCHMARK(BM_OpenSslTripleDesEncrypt);
BENCHMARK(BM_OursTripleDesDecrypt);
BENCHMARK(BM_OpenSslTripleDesDecrypt);
BENCHMARK(BM_ReaderDesTripleEncrypt);
BENCHMARK(BM_OursKeySchedule);
BENCHMARK(BM_OpenSslKeySchedule);

int main(int argc, char** argv) {
    // Initialize takes the benchmark flags it knows out of argv, so whatever is left afterwards is
    // an unknown argument and ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Look up only after the run, since the benchmarks themselves fill the map. A filter that
    // leaves out either key-schedule benchmark leaves its entry missing, and no ratio is printed.
    const auto ours = meanNs().find("ours");
    const auto openssl = meanNs().find("openssl");
    if (ours != meanNs().end() && openssl != meanNs().end() && openssl->second > 0) {
        // With means of 450 ns and 500 ns this prints 0.90; below 1 the library is the faster. The
        // goal is only printed: the exit status stays 0 whatever the ratio.
        std::printf(
            "key schedule ours/OpenSSL: %.2f (%.0f ns against %.0f ns; goal: at most 1.0)\n",
            ours->second / openssl->second, ours->second, openssl->second);
    }
    return 0;
}
