#include <windows.h>

#include "platform/Clock.h"

namespace qk {
namespace platform {

// The 64-bit tick count: the 32-bit one wraps after 49.7 days, which would
// turn a deadline computed just before the wrap into a wait of weeks.
uint64_t steadyMillis() {
    return static_cast<uint64_t>(::GetTickCount64());
}

}  // namespace platform
}  // namespace qk
