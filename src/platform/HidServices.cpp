#include <atomic>

#include "platform/Hid.h"
#include "platform/SystemHid.h"

namespace qk {
namespace platform {

namespace {

// Readers on other threads may be enumerating while a test swaps the bus, so
// the replacement is published atomically; the caller keeps it alive.
std::atomic<Hid*> g_replacement{nullptr};

}  // namespace

Hid& hid() {
    Hid* const replacement = g_replacement.load(std::memory_order_acquire);
    return replacement != nullptr ? *replacement : systemHid();
}

void setHid(Hid* services) {
    g_replacement.store(services, std::memory_order_release);
}

}  // namespace platform
}  // namespace qk
