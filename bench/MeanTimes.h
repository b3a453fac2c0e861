#ifndef QK_BENCH_MEANTIMES_H
#define QK_BENCH_MEANTIMES_H

// The mean real time per iteration of named benchmarks, kept for the ratios
// a benchmark program prints last. Of several runs of one benchmark (its
// calibration runs and repetitions) the lowest is kept: on a shared machine
// that is the run least disturbed, for either side of a ratio alike.

#include <chrono>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace benchtimes {

inline double nowNs() {
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::map<std::string, double>& meanNs() {
    static std::map<std::string, double> means;
    return means;
}

// Called after a benchmark's loop that started at `startNs`.
inline void recordMean(const benchmark::State& state, const char* name, double startNs) {
    if (state.iterations() > 0) {
        const double mean = (nowNs() - startNs) / static_cast<double>(state.iterations());
        const auto known = meanNs().find(name);
        if (known == meanNs().end() || mean < known->second) {
            meanNs()[name] = mean;
        }
    }
}

}  // namespace benchtimes

#endif
