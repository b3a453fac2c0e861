#ifndef QK_PCSC_SLOTPLAN_H
#define QK_PCSC_SLOTPLAN_H

// How the PC/SC slots of a reader map onto each generation's calls. Slot 0 is
// the user card, the others the SAMs.

#include <cstddef>
#include <cstdint>

namespace qk {
namespace pcsc {

enum class Generation { kRP, kDP };

struct SlotPlan {
    int slots;
    // Added to the PC/SC slot for the reset, APDU and power-down calls.
    uint32_t cardSlotOffset;
    // Added to the PC/SC slot for the card-status call.
    uint32_t statusSlotOffset;
    // The longest command APDU one exchange carries.
    size_t maxApdu;
};

// RP: card classes 0xC0 to 0xC5 are the user slot and five SAMs, and the
// card status takes the same numbers. Its frame length field leaves 65532
// bytes of data.
constexpr SlotPlan kRpPlan{6, 0, 0, 65532};
// DP: the status byte knows two slots, 0 (user) and "the other" (the SAM).
// The reader interface counts card slots from 1 (1 and 0 both reach slot 0),
// the status from 0. One T=1 block carries at most 254 bytes.
constexpr SlotPlan kDpPlan{2, 1, 0, 254};

constexpr const SlotPlan& planOf(Generation generation) {
    return generation == Generation::kDP ? kDpPlan : kRpPlan;
}

constexpr int kMostSlots = 6;

}  // namespace pcsc
}  // namespace qk

#endif
