// Opening an older-generation (DP) reader on a serial line through the
// registry, as a host that opens per transaction does, against one DP APDU
// round trip on the same line. The first opening of the port asks for an RP
// reader first and waits out that probe; an opening after one that found DP
// asks DP first. Prints the first opening, the median reopening, the median
// APDU and the ratio reopen/APDU last (the goal is at most 3).
//
// Run: build/bench/dp_reopen_bench [reopenings, default 200]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/Reader.h>
#include <qkreader/ReaderContainer.h>

namespace {

using Clock = std::chrono::steady_clock;
using qk::reader::ReaderContainer;

constexpr int kPort = 11;
const std::vector<unsigned char> kApdu = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};

double sinceUs(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the port through the registry; the time in microseconds, or a
// negative value on failure.
double openUs(const std::string& port, void** handle) {
    const Clock::time_point start = Clock::now();
    const int result = ReaderContainer::getInstance()->openDevice(port, "115200", handle);
    const double us = sinceUs(start);
    return result == 0 ? us : -1;
}

bool resetCard(void* handle) {
    qk::reader::Reader* const reader = ReaderContainer::getInstance()->find(handle);
    std::vector<unsigned char> atr;
    // DP answers a reset with 0 and the ATR in `atr`.
    return reader != nullptr && reader->smartCardReset(0, atr) >= 0 && !atr.empty();
}

double apduUs(void* handle) {
    qk::reader::Reader* const reader = ReaderContainer::getInstance()->find(handle);
    std::vector<unsigned char> response;
    const Clock::time_point start = Clock::now();
    const bool ok =
        reader != nullptr && reader->smartCardCommand(0, kApdu, response) >= 0 && !response.empty();
    const double us = sinceUs(start);
    return ok ? us : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;
    std::string dir = (std::filesystem::temp_directory_path() / "qk-dpreopen-XXXXXX").string();
    if (::mkdtemp(&dir[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("QK_PORT_DIR", dir.c_str(), 1);
    int status = 1;
    {
        qkemu::Emulator emulator(qkemu::Generation::kDP);
        emulator.state().contactSlots[0] =
            std::make_unique<qkemu::CpuCard>(std::vector<unsigned char>{0x3B, 0x02, 0x14, 0x50});
        if (!emulator.servePty(dir, kPort)) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        const std::string port = "COM" + std::to_string(kPort);
        ReaderContainer* const registry = ReaderContainer::getInstance();
        void* handle = nullptr;
        const double firstUs = openUs(port, &handle);
        if (firstUs < 0 || !resetCard(handle)) {
            std::fprintf(stderr, "the DP reader did not open, or its card did not reset\n");
            return 1;
        }
        // Reopenings and APDUs alternate, so that whatever else the machine
        // does falls on both alike.
        std::vector<double> reopenUs;
        std::vector<double> exchangeUs;
        for (int i = 0; i < count; ++i) {
            registry->closeDevice(handle);
            const double us = openUs(port, &handle);
            if (us < 0 || !resetCard(handle)) {
                std::fprintf(stderr, "a reopening failed\n");
                return 1;
            }
            reopenUs.push_back(us);
            const double apdu = apduUs(handle);
            if (apdu < 0) {
                std::fprintf(stderr, "an APDU failed\n");
                return 1;
            }
            exchangeUs.push_back(apdu);
        }
        registry->closeDevice(handle);
        const double reopen = median(reopenUs);
        const double apdu = median(exchangeUs);
        std::printf("first opening (RP probe, then DP): %.0f us\n", firstUs);
        std::printf("reopening, median of %d:          %.0f us\n", count, reopen);
        std::printf("DP APDU round trip, median:        %.0f us\n", apdu);
        std::printf("ratio reopen/APDU: %.2f (goal: at most 3)\n", reopen / apdu);
        status = 0;
    }
    std::filesystem::remove_all(dir);
    return status;
}
