// Serial transport costs over a pseudo-terminal: the round trip of one
// 16-byte exchange through ComReader against the same exchange with bare
// write/read on the same line, the CPU taken while a reply is late, and one
// card APDU through the library to the emulator against a bare pty echo of
// the very bytes that APDU put on the line (recorded from the emulator in
// the same run). The ratios come last:
//   library/bare       ComReader against bare write/read, same far end
//   emulator/echo      the APDU through the emulator against the echo of its
//                      bytes; the goal is at most 1.3
//
// Run: build/bench/serial_bench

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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/ReaderRP.h>

#include "MeanTimes.h"
#include "transport/ComReader.h"
#include "util/ErrorCodes.h"

namespace {

using benchtimes::meanNs;
using benchtimes::nowNs;
using benchtimes::recordMean;

using qk::transport::ComReader;
using Bytes = std::vector<unsigned char>;

constexpr int kPort = 9;
constexpr int kEmulatorPort = 10;
// The device and the benchmarks share this size: serve() replies only once 16 bytes have gathered,
// so a shorter request would wait for an answer that does not come.
constexpr size_t kExchange = 16;

std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qkbench-XXXXXX").string();
    return ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// A far end that answers every 16-byte request with 16 bytes, at once or
// after `delayMs`.
class EchoDevice {
  public:
    EchoDevice() {
        dir_ = makeTempDir();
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
        stop_ = true;
        thread_.join();
        ::close(keeper_);
        ::close(master_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& slavePath() const { return slavePath_; }
    const std::string& dir() const { return dir_; }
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
    device().setDelayMs(0);
    ComReader com("COM" + std::to_string(kPort), "115200");
    if (com.open() != qk::util::kOk) {
        state.SkipWithError("cannot open the pseudo-terminal through ComReader");
        return;
    }
    com.setTimeout(1000);
    const Bytes out = request();
    Bytes in(kExchange);
    const double start = nowNs();
    for (auto _ : state) {
        if (com.write(out) != qk::util::kOk || com.read(in, com.timeout()) != qk::util::kOk) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    recordMean(state, "library", start);
    com.close();
}
BENCHMARK(BM_ComReaderRoundTrip)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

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
    const double start = nowNs();
    for (auto _ : state) {
        if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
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
    recordMean(state, "bare", start);
    ::close(fd);
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// One request the host wrote and the device's whole answer to it.
struct Turn {
    Bytes request;
    Bytes reply;
};

// The emulator's own firmware, with what it was given and what it answered
// written down while recording is on.
class RecordingFirmware : public qkemu::Firmware {
  public:
    explicit RecordingFirmware(std::unique_ptr<qkemu::Firmware> real) : real_(std::move(real)) {}

    void receive(const qkemu::Bytes& bytes, qkemu::ReplySink& sink) override {
        if (!recording_) {
            real_->receive(bytes, sink);
            return;
        }
        Tee tee(sink);
        real_->receive(bytes, tee);
        std::lock_guard<std::mutex> hold(mutex_);
        partial_.insert(partial_.end(), bytes.begin(), bytes.end());
        if (!tee.sent.empty()) {
            turns_.push_back({partial_, tee.sent});
            partial_.clear();
        }
    }
    // Starts a new recording, or ends it.
    void record(bool on) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (on) {
            turns_.clear();
            partial_.clear();
        }
        recording_ = on;
    }
    std::vector<Turn> turns() {
        std::lock_guard<std::mutex> hold(mutex_);
        return turns_;
    }

  private:
    struct Tee : qkemu::ReplySink {
        explicit Tee(qkemu::ReplySink& to) : to_(to) {}
        void send(const qkemu::Bytes& bytes, int delayMs) override {
            sent.insert(sent.end(), bytes.begin(), bytes.end());
            to_.send(bytes, delayMs);
        }
        void disconnect() override { to_.disconnect(); }
        qkemu::ReplySink& to_;
        Bytes sent;
    };
    std::unique_ptr<qkemu::Firmware> real_;
    std::atomic<bool> recording_{false};
    std::mutex mutex_;
    Bytes partial_;
    std::vector<Turn> turns_;
};

// An RP emulator with a card in the user slot, served on a pty in the echo
// device's port folder.
struct EmulatedLine {
    EmulatedLine()
        : emulator(qkemu::Generation::kRP, [this](qkemu::ReaderState& state, qkemu::Link link) {
              auto made = std::make_unique<RecordingFirmware>(qkemu::makeRpFirmware(state, link));
              if (link == qkemu::Link::kSerial) {
                  serial = made.get();
              }
              return made;
          }) {
        emulator.state().contactSlots[0] =
            std::make_unique<qkemu::CpuCard>(Bytes{0x3B, 0x02, 0x14, 0x50});
        serving = emulator.servePty(device().dir(), kEmulatorPort);
    }
    RecordingFirmware* serial = nullptr;
    qkemu::Emulator emulator;
    bool serving = false;
};

EmulatedLine& emulatedLine() {
    static EmulatedLine line;
    return line;
}

const Bytes kApdu = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};  // SELECT MF

// What one APDU put on the line, recorded from the emulator; empty until
// BM_EmulatorApdu has run.
std::vector<Turn>& apduTurns() {
    static std::vector<Turn> turns;
    return turns;
}

// One card APDU through the library's RP reader to the emulator.
void BM_EmulatorApdu(benchmark::State& state) {
    EmulatedLine& line = emulatedLine();
    if (!line.serving || line.serial == nullptr) {
        state.SkipWithError("the emulator does not serve a pseudo-terminal");
        return;
    }
    qk::reader::ReaderRP reader("COM" + std::to_string(kEmulatorPort), "115200");
    Bytes atr;
    Bytes response;
    if (reader.open() != qk::util::kOk || reader.smartCardReset(0, atr) <= 0) {
        state.SkipWithError("the emulated reader did not open, or its card did not reset");
        return;
    }
    line.serial->record(true);
    const bool answered = reader.smartCardCommand(0, kApdu, response) > 0;
    line.serial->record(false);
    apduTurns() = line.serial->turns();
    if (!answered || apduTurns().empty()) {
        state.SkipWithError("the APDU was not answered");
        return;
    }
    const double start = nowNs();
    for (auto _ : state) {
        if (reader.smartCardCommand(0, kApdu, response) <= 0) {
            state.SkipWithError("an APDU failed");
            break;
        }
        benchmark::DoNotOptimize(response.data());
    }
    recordMean(state, "emulator", start);
    reader.close();
}
BENCHMARK(BM_EmulatorApdu)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// A far end that answers each recorded request with its recorded reply, at
// once, on a pty of its own.
class ReplayDevice {
  public:
    explicit ReplayDevice(std::vector<Turn> turns) : turns_(std::move(turns)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master_);
        ::unlockpt(master_);
        termios mode{};
        ::tcgetattr(master_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(master_, TCSANOW, &mode);
        char name[128] = {};
        ::ptsname_r(master_, name, sizeof name);
        slavePath_ = name;
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplayDevice() {
        stop_ = true;
        thread_.join();
        ::close(master_);
    }
    const std::string& slavePath() const { return slavePath_; }

  private:
    void serve() {
        size_t turn = 0;
        size_t got = 0;
        while (!stop_) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0 || (pfd.revents & POLLIN) == 0) {
                continue;
            }
            unsigned char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            got += static_cast<size_t>(n);
            if (got >= turns_[turn].request.size()) {
                const Bytes& reply = turns_[turn].reply;
                (void)!::write(master_, reply.data(), reply.size());
                got = 0;
                turn = (turn + 1) % turns_.size();
            }
        }
    }

    std::vector<Turn> turns_;
    std::string slavePath_;
    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The same bytes as one APDU, written and read bare against a far end that
// only echoes what was recorded: the floor for the emulator's line.
void BM_EchoOfApduBytes(benchmark::State& state) {
    const std::vector<Turn> turns = apduTurns();
    if (turns.empty()) {
        state.SkipWithError("no APDU recorded (BM_EmulatorApdu runs first)");
        return;
    }
    ReplayDevice far(turns);
    const int fd = ::open(far.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    Bytes in(4096);
    const double start = nowNs();
    for (auto _ : state) {
        for (const Turn& turn : turns) {
            if (::write(fd, turn.request.data(), turn.request.size()) !=
                static_cast<ssize_t>(turn.request.size())) {
                state.SkipWithError("write failed");
                break;
            }
            size_t got = 0;
            while (got < turn.reply.size()) {
                pollfd pfd{fd, POLLIN, 0};
                ::poll(&pfd, 1, 1000);
                const ssize_t n = ::read(fd, in.data() + got, turn.reply.size() - got);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                }
            }
        }
        benchmark::DoNotOptimize(in.data());
    }
    recordMean(state, "echo", start);
    ::close(fd);
}
BENCHMARK(BM_EchoOfApduBytes)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

double seconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// While the reader thinks, the waiting host should be asleep in poll.
void BM_LateReplyCpu(benchmark::State& state) {
    device().setDelayMs(1000);
    ComReader com("COM" + std::to_string(kPort), "115200");
    if (com.open() != qk::util::kOk) {
        state.SkipWithError("cannot open the pseudo-terminal through ComReader");
        return;
    }
    com.setTimeout(3000);
    const Bytes out = request();
    Bytes in(kExchange);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = seconds(CLOCK_MONOTONIC);
        if (com.write(out) != qk::util::kOk || com.read(in, com.timeout()) != qk::util::kOk) {
            state.SkipWithError("late exchange failed");
            break;
        }
        cpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        wall += seconds(CLOCK_MONOTONIC) - wall0;
    }
    state.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    com.close();
    device().setDelayMs(0);
}
BENCHMARK(BM_LateReplyCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void printRatio(const char* what, const char* top, const char* bottom, const char* goal) {
    const auto a = meanNs().find(top);
    const auto b = meanNs().find(bottom);
    if (a == meanNs().end() || b == meanNs().end() || b->second <= 0) {
        std::printf("%-16s not measured\n", what);
        return;
    }
    std::printf("%-16s %.2f (%.1f us against %.1f us)%s\n", what, a->second / b->second,
                a->second / 1000, b->second / 1000, goal);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio("library/bare", "library", "bare", "");
    printRatio("emulator/echo", "emulator", "echo", ", goal: at most 1.3");
    return 0;
}
