#ifndef QK_TESTS_SUPPORT_FDREAD_H
#define QK_TESTS_SUPPORT_FDREAD_H

// Reading the far end of a test's serial line with a bound on the wait, so
// that a device that never answers fails the test instead of hanging it.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace qk {
namespace test {

// Up to `count` bytes from `fd`, waiting at most `timeoutMs` in all. Stops
// early when the other side hangs up, and then sets `*hungUp`.
inline std::vector<unsigned char> readWithin(int fd, std::size_t count, int timeoutMs,
                                             bool* hungUp = nullptr) {
    std::vector<unsigned char> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto hangUp = [&] {
        if (hungUp != nullptr) {
            *hungUp = true;
        }
    };
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        if ((pfd.revents & (POLLHUP | POLLERR)) != 0) {
            hangUp();
            break;
        }
        if ((pfd.revents & POLLIN) == 0) {
            break;
        }
        unsigned char buffer[512];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            hangUp();
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

}  // namespace test
}  // namespace qk

#endif
