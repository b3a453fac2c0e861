// A long wait over USB feature reports: a magnetic-stripe read that waits
// for the cardholder, on an emulated RP reader on the virtual HID bus. The
// host asks for the answer by polling; after the first second of a wait it
// pauses longer between polls. Prints, last:
//   the share of a core the waiting thread takes after the first second of a
//   4 s wait (the goal is at most 0.1 %) and over the whole wait;
//   how long after it was ready an answer is fetched when the swipe comes
//   within the first second (at 0.3 s), against the same for an answer that
//   is ready at once (both should stay about a millisecond), and after it
//   (at 2 s; up to the longer pause).
//
// Run: build/bench/usb_wait_bench [rounds, default 3]

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/MagCard.h>
#include <qkreader/Reader.h>
#include <qkreader/ReaderContainer.h>

namespace {

using Clock = std::chrono::steady_clock;
using qk::reader::ReaderContainer;

double secondsOf(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void setSwipe(qkemu::Emulator& emulator, int afterMs) {
    qkemu::ReaderState& state = emulator.state();
    const std::lock_guard<std::recursive_mutex> hold(state.mutex);
    state.swipe =
        qkemu::MagSwipe{"B4000000000000002^BENCH^2912", "4000000000000002=2912", "", afterMs};
}

// One read that waits up to `seconds`; its time in milliseconds, negative on
// failure.
double readMs(qk::reader::Reader& reader, unsigned char seconds) {
    qk::reader::MagCard card;
    const Clock::time_point start = Clock::now();
    const int result = reader.readMagCard(seconds, card);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result >= 0 && !card.track2.empty() ? ms : -1;
}

struct WaitCpu {
    double afterFirstSecond = 0;  // percent of a core
    double whole = 0;
};

// A read whose swipe comes at 3.8 s of a 4 s wait; the waiting thread's CPU
// time is sampled from another thread once the first second is over.
WaitCpu longWait(qkemu::Emulator& emulator, qk::reader::Reader& reader) {
    setSwipe(emulator, 3800);
    clockid_t waiterClock{};
    ::pthread_getcpuclockid(::pthread_self(), &waiterClock);
    double cpuAt1200 = 0;
    double wallAt1200 = 0;
    const double cpu0 = secondsOf(waiterClock);
    const double wall0 = secondsOf(CLOCK_MONOTONIC);
    std::thread sampler([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        cpuAt1200 = secondsOf(waiterClock);
        wallAt1200 = secondsOf(CLOCK_MONOTONIC);
    });
    const double ms = readMs(reader, 4);
    const double cpu1 = secondsOf(waiterClock);
    const double wall1 = secondsOf(CLOCK_MONOTONIC);
    sampler.join();
    if (ms < 0) {
        std::fprintf(stderr, "the long read failed\n");
        return {-1, -1};
    }
    return {100.0 * (cpu1 - cpuAt1200) / (wall1 - wallAt1200),
            100.0 * (cpu1 - cpu0) / (wall1 - wall0)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qkemu::VirtualHidBus bus;
    qkemu::Emulator emulator(qkemu::Generation::kRP);
    emulator.attachUsb(bus);
    ReaderContainer* const registry = ReaderContainer::getInstance();
    void* handle = nullptr;
    if (registry->openDevice("USB1", "", &handle) != 0) {
        std::fprintf(stderr, "the emulated reader did not open\n");
        return 1;
    }
    qk::reader::Reader* const reader = registry->find(handle);

    std::vector<double> readyNow, within, after, cpuAfter, cpuWhole;
    for (int round = 0; round < rounds; ++round) {
        setSwipe(emulator, 0);
        readyNow.push_back(readMs(*reader, 3));
        setSwipe(emulator, 300);
        within.push_back(readMs(*reader, 3) - 300);
        setSwipe(emulator, 2000);
        after.push_back(readMs(*reader, 3) - 2000);
        const WaitCpu cpu = longWait(emulator, *reader);
        cpuAfter.push_back(cpu.afterFirstSecond);
        cpuWhole.push_back(cpu.whole);
    }
    registry->closeDevice(handle);
    for (const std::vector<double>* v : {&readyNow, &within, &after, &cpuAfter}) {
        if (*std::min_element(v->begin(), v->end()) < -100) {
            std::fprintf(stderr, "a read failed\n");
            return 1;
        }
    }
    std::printf("median of %d rounds:\n", rounds);
    std::printf("answer ready at once:        %.2f ms\n", median(readyNow));
    std::printf(
        "answer at 0.3 s, fetched     %.2f ms after it was ready (%.2fx the answer "
        "ready at once; goal: as fast as before, about 1 ms)\n",
        median(within), median(within) / median(readyNow));
    std::printf("answer at 2 s, fetched       %.2f ms after it was ready\n", median(after));
    std::printf("4 s wait, waiting thread:    %.3f %% of a core over the whole wait\n",
                median(cpuWhole));
    std::printf("after the first second:      %.3f %% of a core (goal: at most 0.1 %%)\n",
                median(cpuAfter));
    return 0;
}
