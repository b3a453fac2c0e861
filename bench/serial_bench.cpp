// Serial transport costs over a pseudo-terminal: the round trip of one
// 16-byte exchange through ComReader against the same exchange with bare
// write/read on the same line, and the CPU taken while a reply is late.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "transport/ComReader.h"
#include "util/ErrorCodes.h"

namespace {

using qk::reader::readerimpl::ComReader;
using Bytes = std::vector<unsigned char>;

// The link com9 in the temporary directory and the port name COM9 given to ComReader are both
// built from this number, so they change together.
constexpr int kPort = 9;
// The device and the benchmarks share this size: serve() replies only once 16 bytes have gathered,
// so a shorter request would wait for an answer that does not come.
constexpr size_t kExchange = 16;

// A far end that answers every 16-byte request with 16 bytes, at once or
// after `delayMs`.
class EchoDevice {
  public:
    // The link and QK_PORT_DIR have to exist before a ComReader opens COM9, and the thread starts
    // last because serve() polls master_ from its first step.
    EchoDevice() {
        // mkdtemp writes the unique name over the six X characters in place, so it needs a string
        // it can modify.
        std::string pattern = (std::filesystem::temp_directory_path() / "qkbench-XXXXXX").string();
        dir_ = ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master_);
        ::unlockpt(master_);
        char name[128] = {};
        ::ptsname_r(master_, name, sizeof name);
        slavePath_ = name;
        ::symlink(name, (dir_ + "/com" + std::to_string(kPort)).c_str());
        ::setenv("QK_PORT_DIR", dir_.c_str(), 1);
        // Keeps the line from hanging up between opens.
        keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoDevice() {
        // The flag and the join come before the closes, because serve() may still be polling or
        // writing on master_. The wait is about 50 ms at most when idle, longer if a delayed reply
        // is being slept out.
        stop_ = true;
        thread_.join();
        ::close(keeper_);
        ::close(master_);
        // With an error code passed in, a failed removal is reported there instead of being thrown
        // out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& slavePath() const { return slavePath_; }
    // Called from the benchmark's thread while serve() runs, hence the atomic. The new delay
    // counts for replies not yet begun.
    void setDelayMs(int ms) { delayMs_ = ms; }

  private:
    void serve() {
        Bytes request;
        while (!stop_) {
            pollfd pfd{master_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again even when no request arrives.
            if (::poll(&pfd, 1, 50) <= 0 || (pfd.revents & POLLIN) == 0) {
                continue;
            }
            unsigned char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            // A terminal read may return part of a request or more than one, so bytes gather here.
            // Reads of 10 and 6 bytes make one reply; the rest of a longer read stays for the
            // next.
            request.insert(request.end(), buffer, buffer + n);
            while (request.size() >= kExchange) {
                Bytes reply(request.begin(), request.begin() + kExchange);
                request.erase(request.begin(), request.begin() + kExchange);
                for (auto& b : reply) {
                    // Each reply byte is the complement of its request byte, so 0x30 comes back as
                    // 0xCF.
                    b = static_cast<unsigned char>(~b);
                }
                if (delayMs_ > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
                }
                (void)!::write(master_, reply.data(), reply.size());
            }
        }
    }

    std::string dir_;
    std::string slavePath_;
    int master_ = -1;
    int keeper_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> delayMs_{0};
    std::thread thread_;
};

// Built on the first call and shared by the benchmarks until the process exits. Each benchmark
// calls it before opening the port, since the constructor is what creates the link and sets
// QK_PORT_DIR.
EchoDevice& device() {
    static EchoDevice instance;
    return instance;
}

Bytes request() {
    Bytes bytes(kExchange);
    for (size_t i = 0; i < kExchange; ++i) {
        bytes[i] = static_cast<unsigned char>(0x30 + i);
    }
    return bytes;
}

void BM_ComReaderRoundTrip(benchmark::State& state) {
    // The delay outlives a benchmark because the device is shared, so each one sets the delay it
    // needs.
    device().setDelayMs(0);
    ComReader com("COM" + std::to_string(kPort), "115200");
    if (com.open() != qk::reader::kOk) {
        state.SkipWithError("cannot open the pseudo-terminal through ComReader");
        return;
    }
    com.setTimeout(1000);
    const Bytes out = request();
    Bytes in(kExchange);
    for (auto _ : state) {
        if (com.write(out) != qk::reader::kOk || com.read(in, com.timeout()) != qk::reader::kOk) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    com.close();
}
// Much of an exchange is spent waiting for the device's thread, which this thread's CPU time would
// not show, so wall time is measured.
BENCHMARK(BM_ComReaderRoundTrip)->UseRealTime();

// The floor: raw mode set by hand, one write, poll and read until 16 bytes.
void BM_BareRoundTrip(benchmark::State& state) {
    device().setDelayMs(0);
    const int fd = ::open(device().slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    const Bytes out = request();
    Bytes in(kExchange);
    for (auto _ : state) {
        if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        // Short reads add up: 10 bytes and then 6 end the loop, and asking for only the remaining
        // count keeps the read inside the buffer.
        while (got < kExchange) {
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, 1000);
            const ssize_t n = ::read(fd, in.data() + got, kExchange - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
            }
        }
        benchmark::DoNotOptimize(in.data());
    }
    ::close(fd);
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

double seconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// While the reader thinks, the waiting host should be asleep in poll.
void BM_LateReplyCpu(benchmark::State& state) {
    device().setDelayMs(1000);
    ComReader com("COM" + std::to_string(kPort), "115200");
    if (com.open() != qk::reader::kOk) {
        state.SkipWithError("cannot open the pseudo-terminal through ComReader");
        return;
    }
    // Three seconds leave room for the one-second delay, so the late reply is not taken for a
    // time-out.
    com.setTimeout(3000);
    const Bytes out = request();
    Bytes in(kExchange);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        // This clock sums the CPU time of all threads in the process, so the device's thread is
        // counted too, though it sleeps through the delay.
        const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = seconds(CLOCK_MONOTONIC);
        if (com.write(out) != qk::reader::kOk || com.read(in, com.timeout()) != qk::reader::kOk) {
            state.SkipWithError("late exchange failed");
            break;
        }
        cpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        wall += seconds(CLOCK_MONOTONIC) - wall0;
    }
    // 0.03 s of CPU over 3 s of wall time gives 1 percent. Wall stays 0 when the first exchange
    // fails, and the test avoids dividing by it.
    state.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    com.close();
    device().setDelayMs(0);
}
// Each exchange lasts at least a second, so the count is fixed at three instead of being left to
// the library to raise.
BENCHMARK(BM_LateReplyCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
