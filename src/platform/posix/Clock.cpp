/*
 * Reads the monotonic clock in milliseconds; its epoch is arbitrary, so only differences between
 * readings mean anything.
 */
#include <chrono>

#include "platform/Clock.h"

namespace qk {
namespace platform {

uint64_t steadyMillis() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace platform
}  // namespace qk
