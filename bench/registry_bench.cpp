// Registry lookups after many open/close cycles, and the heap the cycles
// keep. Readers open on a fake in-process HID device that identifies as an
// older-generation reader and answers the version command, so one open/close
// cycle takes the whole registry path (RP refused with -60, DP opened)
// without device time-outs.
//
// Run: build-<name>/bench/registry_bench
//
// A closed reader stays registered and is opened again by the next opening
// of its port, so cycles on one port keep one reader; the benchmark keeps one
// reader open and looks it up (hit) and looks up a closed reader's handle
// (miss), and reports the heap growth over a batch of cycles.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <qkreader/ReaderContainer.h>

#include "platform/Hid.h"

namespace {

using qk::platform::HidDevice;
using qk::platform::HidDeviceSet;

constexpr size_t kReportLength = 255;  // id 6 and 254 payload bytes
constexpr uint8_t kFeatureId = 0x06;
constexpr uint8_t kFill = 0xFF;

// Answers every request frame with an empty status-0 DP reply.
class FakeDpDevice : public HidDevice {
  public:
    bool getAttributes(uint16_t& vendorId, uint16_t& productId) override {
        vendorId = 0x10C4;
        productId = 0x6E21;
        return true;
    }
    bool getManufacturer(std::u16string& text) override {
        text = u"SLAB";
        return true;
    }
    bool getProduct(std::u16string& text) override {
        text = u"bench";
        return true;
    }
    bool getSerialNumber(std::u16string& text) override {
        text = u"BENCH00000000001";
        return true;
    }
    bool setFeature(const uint8_t* report, size_t length) override {
        if (length == kReportLength && report[1] == 0xAA) {
            pending_ = true;
        }
        return true;
    }
    bool getFeature(uint8_t* report, size_t length) override {
        if (!pending_ || length != kReportLength) {
            return false;
        }
        pending_ = false;
        std::fill(report, report + length, kFill);
        // 0x55, status 0, no data, check byte.
        const uint8_t reply[] = {kFeatureId, 0x55, 0x00, 0x00, 0x00, 0x55};
        std::copy(reply, reply + sizeof reply, report);
        return true;
    }
    bool flushInput() override { return true; }
    int writeOutput(const uint8_t*, size_t, int) override { return -1; }
    int readInput(uint8_t*, size_t, int) override { return -1; }
    void cancelIo() override {}
    bool close() override { return true; }

  private:
    bool pending_ = false;
};

class OneDeviceSet : public HidDeviceSet {
  public:
    Next next(std::string& path) override {
        if (done_) {
            return Next::kNoMore;
        }
        done_ = true;
        path = "fake-dp-0";
        return Next::kPath;
    }

  private:
    bool done_ = false;
};

class FakeHid : public qk::platform::Hid {
  public:
    std::unique_ptr<HidDeviceSet> devices() override { return std::make_unique<OneDeviceSet>(); }
    std::unique_ptr<HidDevice> open(const std::string&) override {
        return std::make_unique<FakeDpDevice>();
    }
};

FakeHid gHid;
qk::reader::ReaderContainer* registry() {
    return qk::reader::ReaderContainer::getInstance();
}

// Open/close cycles done so far in this process, and the last closed handle.
long gCycles = 0;
void* gClosed = nullptr;
int gLastError = 0;

// A closed USB reader keeps its transport, and the transport its
// inter-process lock file; cycles on one port reuse one reader, but should a
// change ever register a reader per cycle again, the run would end at the
// descriptor limit rather than show the growth. Ask for room for the largest
// run (which needs the privilege to raise the hard limit), else take what the
// hard limit allows.
constexpr rlim_t kWantedFiles = 110000;

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    rlimit wanted = {std::max(limit.rlim_cur, kWantedFiles),
                     std::max(limit.rlim_max, kWantedFiles)};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("descriptor limit: %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
}

bool cycleUntil(long target) {
    qk::platform::setHid(&gHid);
    while (gCycles < target) {
        void* handle = nullptr;
        const int opened = registry()->openDevice("USB1", "", &handle);
        if (opened != 0) {
            gLastError = opened;
            return false;
        }
        registry()->closeDevice(handle);
        gClosed = handle;
        ++gCycles;
    }
    return true;
}

void BM_FindOpenReader(benchmark::State& state) {
    if (!cycleUntil(state.range(0))) {
        state.SkipWithError(("open failed after " + std::to_string(gCycles) + " cycles with code " +
                             std::to_string(gLastError))
                                .c_str());
        return;
    }
    void* handle = nullptr;
    if (registry()->openDevice("USB1", "", &handle) != 0) {
        state.SkipWithError("the looked-up reader did not open");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry()->find(handle));
    }
    registry()->closeDevice(handle);
    ++gCycles;
    state.counters["cycles"] = static_cast<double>(gCycles);
}

void BM_FindClosedReader(benchmark::State& state) {
    if (!cycleUntil(state.range(0))) {
        state.SkipWithError(("open failed after " + std::to_string(gCycles) + " cycles with code " +
                             std::to_string(gLastError))
                                .c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry()->find(gClosed));
    }
    state.counters["cycles"] = static_cast<double>(gCycles);
}

// Heap the cycles keep: the growth of allocated heap bytes over a batch of
// open/close cycles, in all and per cycle.
void BM_MemoryGrowthOverCycles(benchmark::State& state) {
    const long batch = state.range(0);
    double growth = 0;
    for (auto _ : state) {
        const double before = static_cast<double>(mallinfo2().uordblks);
        if (!cycleUntil(gCycles + batch)) {
            state.SkipWithError("open failed");
            return;
        }
        growth = static_cast<double>(mallinfo2().uordblks) - before;
    }
    state.counters["heap_growth_bytes"] = growth;
    state.counters["bytes_per_cycle"] = growth / static_cast<double>(batch);
}

// Runs in this order; cycles add up across the runs.
BENCHMARK(BM_FindOpenReader)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FindClosedReader)->Arg(10000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_MemoryGrowthOverCycles)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryGrowthOverCycles)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOpenReader)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FindClosedReader)->Arg(100000)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    raiseFileLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qk::platform::setHid(nullptr);
    return 0;
}
