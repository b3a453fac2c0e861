#ifndef QK_PCSC_READERACCESS_H
#define QK_PCSC_READERACCESS_H

// What the reader features (secure PIN entry, the identity attributes) need
// of an open reader: its library handle and how one PC/SC slot maps onto it.

#include <cstdint>
#include <string>

#include "pcsc/SlotPlan.h"

namespace qk {
namespace pcsc {

struct ReaderAccess {
    void* handle = nullptr;
    const Generation* generation = nullptr;
    const std::string* deviceName = nullptr;
    // The reader's own slot behind the PC/SC slot: 0 the user card, 1 to 5
    // the SAMs, kFieldSlot the field, -1 none.
    int slot = -1;
    // The library's number for that contact slot, and whether its card is powered.
    uint32_t cardSlot = 0;
    bool powered = false;

    bool contact() const { return slot >= 0 && slot != kFieldSlot; }
};

}  // namespace pcsc
}  // namespace qk

#endif
