// How much one reader's exchanges are held up while another thread opens a
// port whose device never answers. Reader A is an emulated RP reader on the
// virtual HID bus; the silent port is an emulated COM port whose reader
// answers nothing, so each opening waits out the RP and then the DP
// handshake's time-out. Prints the worst and the 99th-percentile exchange
// time of reader A when nothing else happens and while the openings run, and
// their ratio (the goal is at most 1.2).
//
// Run: build/bench/stall_bench [exchanges per phase, default 1000]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/ReaderContainer.h>

namespace {

using Clock = std::chrono::steady_clock;
using qk::reader::ReaderContainer;

constexpr int kSilentPort = 9;

struct Times {
    double worstMs = 0;
    double p99Ms = 0;
    double medianMs = 0;
};

// One serial-number read through the registry, as a C call does it: look
// the handle up, then exchange. Its time in milliseconds.
double exchangeMs(void* handle) {
    const Clock::time_point start = Clock::now();
    qk::reader::Reader* const reader = ReaderContainer::getInstance()->find(handle);
    std::string serial;
    if (reader == nullptr || reader->getSerialNumber(serial) < 0) {
        std::fprintf(stderr, "an exchange failed\n");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Times summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.back(), ms[ms.size() * 99 / 100], ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
    std::string dir = (std::filesystem::temp_directory_path() / "qk-stall-XXXXXX").string();
    if (::mkdtemp(&dir[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("QK_PORT_DIR", dir.c_str(), 1);
    int status = 0;
    {
        qkemu::VirtualHidBus bus;
        qkemu::Emulator live(qkemu::Generation::kRP);
        live.attachUsb(bus);
        qkemu::Emulator silent(qkemu::Generation::kRP);
        silent.state().faults.silent = true;
        silent.state().faults.remaining = -1;
        if (!silent.servePty(dir, kSilentPort)) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        ReaderContainer* const registry = ReaderContainer::getInstance();
        void* handle = nullptr;
        if (registry->openDevice("USB1", "", &handle) != 0) {
            std::fprintf(stderr, "the live reader did not open\n");
            return 1;
        }

        // Idle and opening blocks alternate, so that whatever else the
        // machine does falls on both alike.
        std::atomic<bool> done{false};
        std::atomic<bool> active{false};
        std::atomic<int> openings{0};
        std::thread opener([&] {
            const std::string port = "COM" + std::to_string(kSilentPort);
            while (!done.load()) {
                if (!active.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                void* unused = nullptr;
                if (registry->openDevice(port, "115200", &unused) == 0) {
                    registry->closeDevice(unused);
                }
                ++openings;
            }
        });
        constexpr int kRounds = 10;
        const int block = std::max(10, count / kRounds);
        for (int i = 0; i < block; ++i) {
            exchangeMs(handle);  // warm up
        }
        std::vector<double> idleMs;
        std::vector<double> busyMs;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < block; ++i) {
                idleMs.push_back(exchangeMs(handle));
            }
            const int before = openings.load();
            active = true;
            // Start timing once an opening is under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 0; i < block || openings.load() == before; ++i) {
                busyMs.push_back(exchangeMs(handle));
            }
            active = false;
            while (openings.load() == before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the opening ends
        }
        done = true;
        opener.join();
        registry->closeDevice(handle);
        const Times idle = summary(idleMs);
        const Times busy = summary(busyMs);

        std::printf("exchanges: %zu idle, %zu while the silent port was opened %d times\n",
                    idleMs.size(), busyMs.size(), openings.load());
        std::printf("idle:    worst %.3f ms, p99 %.3f ms, median %.3f ms\n", idle.worstMs,
                    idle.p99Ms, idle.medianMs);
        std::printf("opening: worst %.3f ms, p99 %.3f ms, median %.3f ms\n", busy.worstMs,
                    busy.p99Ms, busy.medianMs);
        std::printf("ratio:   worst %.2f (goal: at most 1.2), p99 %.2f, median %.2f\n",
                    busy.worstMs / idle.worstMs, busy.p99Ms / idle.p99Ms,
                    busy.medianMs / idle.medianMs);
        status = openings.load() > 0 ? 0 : 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
