// The emulator's pseudo-terminal opened again by a new host, against the
// first open of a freshly served one: open, one byte out, its echo back. A
// reopen that waits for the emulator to notice the new host shows as a ratio
// well above 1.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>

namespace {

constexpr int kPort = 9;
constexpr int kRounds = 200;
constexpr int kReplyTimeoutMs = 2000;
// Long enough for the emulator to see the last host hang up.
constexpr auto kSettle = std::chrono::milliseconds(3);

class EchoFirmware : public qkemu::Firmware {
  public:
    void receive(const qkemu::Bytes& bytes, qkemu::ReplySink& sink) override { sink.send(bytes); }
};

using Clock = std::chrono::steady_clock;

// Microseconds from open to the echo of one byte; negative on failure.
double openAndEcho(const std::string& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    const unsigned char out = 0x5A;
    unsigned char in = 0;
    pollfd wait{fd, POLLIN, 0};
    const bool ok = ::write(fd, &out, 1) == 1 && ::poll(&wait, 1, kReplyTimeoutMs) == 1 &&
                    ::read(fd, &in, 1) == 1 && in == out;
    const auto end = Clock::now();
    ::close(fd);
    return ok ? std::chrono::duration<double, std::micro>(end - start).count() : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qkbench-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("temporary directory");
        return 1;
    }
    const std::string dir = pattern;
    qkemu::Emulator emulator(qkemu::Generation::kRP, [](qkemu::ReaderState&, qkemu::Link) {
        return std::make_unique<EchoFirmware>();
    });

    std::vector<double> fresh, reopened;
    for (int round = 0; round < kRounds; ++round) {
        if (!emulator.servePty(dir, kPort)) {
            std::perror("serve");
            return 1;
        }
        fresh.push_back(openAndEcho(emulator.ptyPath()));
        std::this_thread::sleep_for(kSettle);
        reopened.push_back(openAndEcho(emulator.ptyPath()));
    }
    emulator.stopPty();
    std::filesystem::remove_all(dir);
    if (std::min(*std::min_element(fresh.begin(), fresh.end()),
                 *std::min_element(reopened.begin(), reopened.end())) < 0) {
        std::fprintf(stderr, "an exchange failed\n");
        return 1;
    }
    const double first = median(fresh);
    const double again = median(reopened);
    std::printf("open + 1-byte echo, median of %d: fresh pty %.1f us, reopened pty %.1f us\n",
                kRounds, first, again);
    std::printf("ratio reopen / fresh: %.2f\n", again / first);
    return 0;
}
