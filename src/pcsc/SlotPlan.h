#ifndef QK_PCSC_SLOTPLAN_H
#define QK_PCSC_SLOTPLAN_H

// How the PC/SC slots of a reader map onto each generation's calls. The
// contact slots come first (0 the user card, the others the SAMs), then the
// RF field where the generation has one.

#include <cstddef>
#include <cstdint>

namespace qk {
namespace pcsc {

enum class Generation { kRP, kDP };

struct SlotPlan {
    int contactSlots;
    // Added to the contact slot for the reset, APDU and power-down calls.
    uint32_t cardSlotOffset;
    // Added to the contact slot for the card-status call.
    uint32_t statusSlotOffset;
    // The longest command APDU one exchange carries.
    size_t maxApdu;
    // The RF field is one more slot after the contact slots.
    bool field;
};

// RP: card classes 0xC0 to 0xC5 are the user slot and five SAMs, and the
// card status takes the same numbers. Its frame length field leaves 65532
// bytes of data. Its contactless interface is the field slot.
constexpr SlotPlan kRpPlan{6, 0, 0, 65532, true};
// DP: the status byte knows two slots, 0 (user) and "the other" (the SAM).
// The reader interface counts card slots from 1 (1 and 0 both reach slot 0),
// the status from 0. One T=1 block carries at most 254 bytes.
constexpr SlotPlan kDpPlan{2, 1, 0, 254, false};

constexpr const SlotPlan& planOf(Generation generation) {
    return generation == Generation::kDP ? kDpPlan : kRpPlan;
}

constexpr int kMostContactSlots = 6;
// The reader's own number for its field, after the contact slots.
constexpr int kFieldSlot = kMostContactSlots;
constexpr int kMostSlots = kMostContactSlots + 1;

}  // namespace pcsc
}  // namespace qk

#endif
