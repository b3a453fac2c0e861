#include "Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace qktool {

namespace {

// What the handler may touch: set before the handler goes in, read only
// inside it.
volatile sig_atomic_t gInterrupted = 0;
volatile sig_atomic_t gExitAtOnce = 0;
std::vector<char> gFarewell;   // standard error
std::vector<char> gJsonError;  // standard output
std::vector<char> gBusyPath;   // NUL-terminated; empty for no mark
std::vector<char> gBusyText;

// The status line of a countdown: back to its start and erased, on a
// terminal only.
constexpr char kClearLine[] = "\r\033[K";

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

extern "C" void onInterrupt(int) {
    gInterrupted = 1;
    if (gExitAtOnce == 0) {
        return;
    }
    // Only async-signal-safe calls from here on.
    if (::isatty(STDERR_FILENO) == 1) {
        writeAll(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    }
    writeAll(STDERR_FILENO, gFarewell.data(), gFarewell.size());
    writeAll(STDOUT_FILENO, gJsonError.data(), gJsonError.size());
    if (!gBusyPath.empty()) {
        const int fd =
            ::open(gBusyPath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, gBusyText.data(), gBusyText.size());
            ::close(fd);
        }
    }
    ::_exit(kExitInterrupted);
}

struct sigaction gPrevious {};

}  // namespace

InterruptWatch::InterruptWatch(Mode mode, const std::string& farewell, const std::string& jsonError,
                               const BusyMark& busy) {
    gFarewell.assign(farewell.begin(), farewell.end());
    gJsonError.assign(jsonError.begin(), jsonError.end());
    gBusyPath.assign(busy.path.begin(), busy.path.end());
    if (!gBusyPath.empty()) {
        gBusyPath.push_back('\0');
    }
    gBusyText.assign(busy.text.begin(), busy.text.end());
    gInterrupted = 0;
    gExitAtOnce = mode == Mode::kExitAtOnce ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a sleep of the wait loop ends at the interrupt.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, &gPrevious);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &gPrevious, nullptr);
    gExitAtOnce = 0;
}

bool InterruptWatch::interrupted() {
    return gInterrupted != 0;
}

void InterruptWatch::pause(int ms) {
    // A signal may reach another thread (the countdown's) and leave this
    // sleep running, so sleep in slices and look at the flag between them.
    constexpr int kSliceMs = 20;
    for (int slept = 0; slept < ms && gInterrupted == 0; slept += kSliceMs) {
        const int step = ms - slept < kSliceMs ? ms - slept : kSliceMs;
        const struct timespec wait = {0, static_cast<long>(step) * 1000000L};
        ::nanosleep(&wait, nullptr);
    }
}

}  // namespace qktool
