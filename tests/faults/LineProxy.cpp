/*
 * Passes bytes between a host pseudo-terminal and a device line on a thread of its own, leaving
 * requests untouched and spoiling replies on the way back. The constructor opens both lines,
 * publishes the host one as a symlink and starts relay(), which hands device reads to toHost(). A
 * fault crosses threads only through the atomic armed_; relay() moves it into active_ when request
 * bytes arrive, so it must be armed before the request whose reply it is to spoil.
 */
#include "faults/LineProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace qk {
namespace test {

namespace {

constexpr size_t kSpoiledByte = 6;  // a data byte in both layouts
constexpr size_t kTruncateAt = 5;   // inside the header
constexpr unsigned char kFlipBit = 0x10;
const unsigned char kStray[] = {0x02, 0xAA, 0x55};
constexpr int kIdleMs = 20;

// Loops because write() may take only part of the buffer; on an error or a zero return the
// remaining bytes are dropped.
void writeAll(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n <= 0) {
            return;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

}  // namespace

LineProxy::LineProxy(const std::string& devicePath, const std::string& dir, int portNumber, bool dp)
    : dp_(dp) {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&host_, &slave, name, nullptr, nullptr) != 0) {
        return;
    }
    // Our side holds the slave open too, so the line never hangs up between
    // the library's opens.
    slave_ = slave;
    // Raw mode on both lines keeps the terminal layer from echoing or translating binary frame
    // bytes.
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY);
    if (device_ < 0 || ::pipe(wake_) != 0) {
        return;
    }
    ::tcgetattr(device_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(device_, TCSANOW, &raw);
    link_ = dir + "/com" + std::to_string(portNumber);
    ::unlink(link_.c_str());
    if (::symlink(name, link_.c_str()) != 0) {
        return;
    }
    // Reached only when every step worked; an earlier return leaves ready_ false and no thread
    // running, and the destructor cleans up what was opened.
    ready_ = true;
    thread_ = std::thread([this] { relay(); });
}

LineProxy::~LineProxy() {
    // The byte in the pipe ends relay(), and the join must come before the closes, since the
    // thread still polls these descriptors.
    if (thread_.joinable()) {
        const char token = 1;
        (void)!::write(wake_[1], &token, 1);
        thread_.join();
    }
    if (!link_.empty()) {
        ::unlink(link_.c_str());
    }
    for (const int fd : {host_, slave_, device_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void LineProxy::toHost(const unsigned char* bytes, size_t count) {
    std::vector<unsigned char> out;
    // replyAt_ counts bytes as the device sent them, across reads and including those held back,
    // so positions don't shift when a byte is dropped.
    for (size_t i = 0; i < count; ++i, ++replyAt_) {
        const unsigned char b = bytes[i];
        // The frame size from its header: RP start, 16-bit body length, body,
        // check, end; DP start, status, 16-bit data length, data, check.
        const size_t lengthEnd = dp_ ? 4 : 3;
        if (replyAt_ < lengthEnd) {
            header_.push_back(b);
            if (replyAt_ + 1 == lengthEnd) {
                const size_t length =
                    static_cast<size_t>(header_[lengthEnd - 2]) << 8 | header_[lengthEnd - 1];
                // With DP length bytes 0x01 0x02 the length is 258 and the reply ends after 263
                // bytes.
                replyEnd_ = dp_ ? 4 + length + 1 : 3 + length + 2;
            }
        }
        if (active_ == LineFault::kDrop && replyAt_ == kSpoiledByte) {
            continue;
        }
        if (active_ == LineFault::kTruncate && replyAt_ >= kTruncateAt) {
            continue;
        }
        out.push_back(active_ == LineFault::kFlip && replyAt_ == kSpoiledByte ? b ^ kFlipBit : b);
        if (active_ == LineFault::kDuplicate && replyAt_ == kSpoiledByte) {
            out.push_back(b);
        }
        if (active_ == LineFault::kStray && replyEnd_ != 0 && replyAt_ + 1 == replyEnd_) {
            out.insert(out.end(), std::begin(kStray), std::end(kStray));
        }
    }
    writeAll(host_, out.data(), out.size());
}

void LineProxy::relay() {
    unsigned char buffer[512];
    for (;;) {
        struct pollfd fds[3] = {{wake_[0], POLLIN, 0}, {host_, POLLIN, 0}, {device_, POLLIN, 0}};
        if (::poll(fds, 3, kIdleMs) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(host_, buffer, sizeof buffer);
            if (n > 0) {
                // A request: the next reply starts afresh, spoiled if armed.
                // (A request may come in pieces; the fault holds for all.)
                const LineFault next = armed_.exchange(LineFault::kNone);
                // A second piece of a request finds armed_ already emptied; while no reply byte
                // has been seen, active_ keeps the fault taken with the first piece. Once a reply
                // has begun, the next request clears it.
                if (next != LineFault::kNone || replyAt_ > 0) {
                    active_ = next;
                }
                replyAt_ = 0;
                replyEnd_ = 0;
                header_.clear();
                writeAll(device_, buffer, static_cast<size_t>(n));
            }
        }
        if ((fds[2].revents & POLLIN) != 0) {
            const ssize_t n = ::read(device_, buffer, sizeof buffer);
            if (n > 0) {
                toHost(buffer, static_cast<size_t>(n));
            }
        }
    }
}

}  // namespace test
}  // namespace qk
