#ifndef QK_PLATFORM_CLOCK_H
#define QK_PLATFORM_CLOCK_H

#include <cstdint>

namespace qk {
namespace platform {

// Milliseconds of a steady clock; only differences are meaningful.
uint64_t steadyMillis();

}  // namespace platform
}  // namespace qk

#endif
