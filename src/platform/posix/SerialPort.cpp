#include "platform/SerialPort.h"
#include "platform/SerialRates.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
// The kernel's own line settings: the C library's tcsetattr reads them back
// before and after setting them, which a line opened per transaction pays
// at every opening.
#include <asm/termbits.h>
#else
#include <termios.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <string>

#include "platform/OpenReport.h"
#include "platform/posix/SafePath.h"

namespace qk {
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef __linux__
using LineSettings = struct termios;  // the kernel's layout
bool getLineSettings(int fd, LineSettings& line) {
    return ::ioctl(fd, TCGETS, &line) == 0;
}
bool setLineSettings(int fd, const LineSettings& line) {
    return ::ioctl(fd, TCSETS, &line) == 0;
}
bool setLineSpeed(LineSettings& line, speed_t speed) {
    // No separate input rate: it follows the output rate.
    line.c_cflag = (line.c_cflag & ~(CBAUD | CIBAUD)) | speed;
    return true;
}
bool discardQueues(int fd) {
    return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0;
}
#else
using LineSettings = termios;
bool getLineSettings(int fd, LineSettings& line) {
    return ::tcgetattr(fd, &line) == 0;
}
bool setLineSettings(int fd, const LineSettings& line) {
    return ::tcsetattr(fd, TCSANOW, &line) == 0;
}
bool setLineSpeed(LineSettings& line, speed_t speed) {
    return ::cfsetispeed(&line, speed) == 0 && ::cfsetospeed(&line, speed) == 0;
}
bool discardQueues(int fd) {
    return ::tcflush(fd, TCIOFLUSH) == 0;
}
#endif

// The termios names of the rates of kSerialRates, in its order.
constexpr speed_t kSpeeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
static_assert(sizeof kSpeeds / sizeof kSpeeds[0] == kSerialRateCount, "one speed per rate");

bool toSpeed(int baud, speed_t& speed) {
    for (std::size_t i = 0; i < kSerialRateCount; ++i) {
        if (kSerialRates[i].baud == baud) {
            speed = kSpeeds[i];
            return true;
        }
    }
    return false;
}

// poll() takes whole milliseconds; rounding up keeps a wait that has a few
// microseconds left from turning into a burst of zero-length polls.
int millisUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) {
        return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    return static_cast<int>((left.count() + 999) / 1000);
}

class PosixSerialPort final : public SerialPort {
  public:
    // `line` holds the settings the port was found with.
    PosixSerialPort(int fd, const LineSettings& line) : fd_(fd), line_(line) {}
    ~PosixSerialPort() override { close(); }
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool configureLine(int baud) override {
        speed_t speed{};
        if (!toSpeed(baud, speed)) {
            return false;
        }
        // Starts from the settings as last read or set: this object alone
        // has the line.
        LineSettings tio = line_;
        // Binary: no line editing, echo, signals or CR/LF translation, which
        // would corrupt frames; hardware handshake and modem lines are kept.
        tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK);
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
        // A reader does not drive carrier detect, so waiting for it would
        // make the line unusable.
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        // Timing is done with poll(); the driver must never block a read.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (!setLineSpeed(tio, speed)) {
            return false;
        }
        if (!setLineSettings(fd_, tio)) {
            noteError("setting the line to 8N1 at " + std::to_string(baud), errno);
            return false;
        }
        line_ = tio;
        return true;
    }

    bool setTimeouts(const LineTimeouts& timeouts) override {
        timeouts_ = timeouts;
        return true;
    }

    int read(unsigned char* data, size_t count, int waitMs) override {
        const Clock::time_point start = Clock::now();
        const Clock::time_point waitDeadline =
            start + std::chrono::milliseconds(std::max(waitMs, 0));
        const bool hasTotal = timeouts_.readTotalMs > 0;
        const Clock::time_point totalDeadline =
            start + std::chrono::milliseconds(timeouts_.readTotalMs);
        const auto gap = std::chrono::milliseconds(std::max(timeouts_.interByteGapMs, 0));
        size_t got = 0;
        Clock::time_point lastByte{};
        bool hungUp = false;
        while (got < count) {
            const ssize_t n = ::read(fd_, data + got, count - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                lastByte = Clock::now();
                continue;
            }
            // With VMIN = VTIME = 0 an empty queue reads as 0. A hung-up line
            // polls readable for ever, so once it has said so and nothing is
            // left to read, the line is gone rather than quiet.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || hungUp) {
                return got > 0 ? static_cast<int>(got) : kFailed;
            }
            const Clock::time_point now = Clock::now();
            bool lineLimited = hasTotal;
            Clock::time_point lineDeadline = totalDeadline;
            if (got > 0) {
                const Clock::time_point gapDeadline = lastByte + gap;
                lineDeadline = lineLimited ? std::min(lineDeadline, gapDeadline) : gapDeadline;
                lineLimited = true;
            }
            if (lineLimited && now >= lineDeadline) {
                return static_cast<int>(got);
            }
            if (now >= waitDeadline) {
                return kWaitExpired;
            }
            const Clock::time_point until =
                lineLimited ? std::min(lineDeadline, waitDeadline) : waitDeadline;
            const Wait wait = waitFor(POLLIN, millisUntil(until, now));
            if (wait == Wait::kError) {
                return kFailed;
            }
            hungUp = wait == Wait::kHungUp;
        }
        return static_cast<int>(got);
    }

    int write(const unsigned char* data, size_t count) override {
        const Clock::time_point start = Clock::now();
        const bool hasTotal = timeouts_.writeTotalMs > 0;
        const Clock::time_point deadline =
            start + std::chrono::milliseconds(timeouts_.writeTotalMs);
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, data + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return kFailed;
            }
            const Clock::time_point now = Clock::now();
            if (hasTotal && now >= deadline) {
                break;
            }
            // Without a total write time-out a stalled line would wait
            // forever; one poll interval at a time keeps it interruptible.
            const int timeoutMs = hasTotal ? millisUntil(deadline, now) : kUnlimitedSliceMs;
            if (waitFor(POLLOUT, timeoutMs) != Wait::kReadyOrTimedOut) {
                return kFailed;
            }
        }
        return static_cast<int>(done);
    }

    bool purge() override { return discardQueues(fd_); }

    bool close() override {
        if (fd_ < 0) {
            return false;
        }
        // Give the port back in the state others expect to find it in; the
        // flock goes with the descriptor.
        ::ioctl(fd_, TIOCNXCL);
        const int result = ::close(fd_);
        // Linux releases the descriptor even when close reports an error.
        fd_ = -1;
        return result == 0;
    }

  private:
    static constexpr int kUnlimitedSliceMs = 1000;

    enum class Wait { kReadyOrTimedOut, kHungUp, kError };

    // Blocks until `events` are possible or `timeoutMs` has passed.
    Wait waitFor(short events, int timeoutMs) {
        pollfd pfd{fd_, events, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0) {
            return errno == EINTR ? Wait::kReadyOrTimedOut : Wait::kError;
        }
        if ((pfd.revents & POLLNVAL) != 0) {
            return Wait::kError;
        }
        if ((pfd.revents & (POLLERR | POLLHUP)) != 0) {
            return Wait::kHungUp;
        }
        return Wait::kReadyOrTimedOut;
    }

    int fd_;
    LineSettings line_;
    LineTimeouts timeouts_{0, 0, 0};
};

// Why a device path would not open, in the words a user can act on.
void noteOpenFailure(const std::string& path, int error) {
    struct stat info {};
    if (error == ENOENT && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
        note(path + ": a dangling link to " + to + " (an emulator or adapter that went away)");
        return;
    }
    std::string hint;
    if ((error == EACCES || error == EPERM) && path.compare(0, 5, "/dev/") == 0) {
        hint =
            " (serial lines belong to the group dialout: sudo usermod -aG dialout $USER, "
            "then log in again)";
    } else if (error == EBUSY) {
        hint = " (another program has the line)";
    }
    note(path + ": " + errorText(error) + hint);
}

}  // namespace

std::unique_ptr<SerialPort> openSerialPort(const std::string& path) {
    // The path may name a link in a port directory: no link another user
    // planted there is followed, so no frame (a key among them) reaches a
    // line of theirs.
    Fd dir;
    std::string last;
    std::string why;
    if (!walkPath(path, true, dir, last, why)) {
        if (errno != 0) {
            noteOpenFailure(path, errno);
        } else {
            note(path + ": " + why);
        }
        return nullptr;
    }
    const int fd =
        ::openat(dir.get(), last.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        noteOpenFailure(path, errno);
        return nullptr;
    }
    // TIOCEXCL keeps other users out but not root, so an advisory lock on the
    // open device makes a second open fail for every caller that plays by the
    // same rule, including a second object in this process.
    // Reading the line settings tells a terminal from anything else, and
    // they are kept for configuring the line.
    LineSettings line{};
    if (!getLineSettings(fd, line)) {
        note(path + ": not a terminal device");
        ::close(fd);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        note(path + ": busy, another program (or another open of this one) " +
             "has the line: " + errorText(errno));
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SerialPort> port(new (std::nothrow) PosixSerialPort(fd, line));
    if (!port) {
        ::close(fd);
        return port;
    }
    noteTransportOpened(path + ": opened");
    return port;
}

}  // namespace platform
}  // namespace qk
