#ifndef QK_PROTOCOL_GENERATION_H
#define QK_PROTOCOL_GENERATION_H

// The reader generations, each described once: its name, the tag its frames
// carry, how its slots are numbered, the USB strings that announce it and
// what it lacks. The registry opens ports in the order of kGenerations; the
// tool, Python (through qkDevGetGeneration), the PC/SC driver, the emulator's
// options and the frame trace all read these entries. Header-only data, so
// that programs beside the library can read it too.

#include <cstddef>
#include <cstdint>

#include "protocol/CommandTable.h"
#include "protocol/dp/DpCommands.h"
#include "protocol/rp/RpCommands.h"

namespace qk {
namespace protocol {

// The tags of the generations: the values qkDevGetGeneration returns and the
// generation argument of a frame trace callback.
constexpr int kGenerationRp = 0;
constexpr int kGenerationDp = 0x100;

// How a generation's card slots map onto the library's calls. Slots as people
// count them: 0 is the user card, 1 to highestSlot the SAMs.
struct SlotPlan {
    int highestSlot;
    // Added to a slot for the reset, APDU and power-down calls.
    uint32_t cardSlotBase;
    // Added to a slot for the card-status call.
    uint32_t statusSlotBase;
    // The longest command APDU one exchange carries.
    size_t maxApdu;
    // Whether the reader has an RF field (a contactless interface).
    bool field;

    constexpr int contactSlots() const { return highestSlot + 1; }
};

// One row of the USB strings that announce a generation. A row naming a
// product is tried before any row that takes every product of its maker.
struct UsbIdentity {
    const char16_t* manufacturer;
    const char16_t* product;  // null: any product of this manufacturer
    unsigned char sequenceCheck;
};

// What a generation's readers cannot do, as the calls that say so give -23.
enum Lack : unsigned {
    kLacksNothing = 0,
    kLacksRemark = 1u << 0,
};

struct Generation {
    int tag;
    const char* name;         // "RP" or "DP"
    const char* description;  // "RP (newer)"
    SlotPlan slots;
    const UsbIdentity* usb;
    size_t usbRows;
    unsigned missing;            // Lack bits
    const CommandRow* commands;  // the commands the library sends it
    size_t commandRows;

    constexpr bool lacks(Lack what) const { return (missing & what) != 0; }
};

// The entries are inline variables: one object each in the whole program, so
// that an entry's address names the same generation in every file (a plain
// constexpr variable would be a copy of its own in each file).
inline constexpr UsbIdentity kRpUsb[] = {
    {u"Torvane", u"Card Reader", 0},
    {u"Torvane", nullptr, 1},
};
inline constexpr UsbIdentity kDpUsb[] = {
    {u"Torvane", u"K9", 0},
    {u"SLAB", nullptr, 0},
};

// RP: card classes 0xC0 to 0xC5 are the user slot and five SAMs, and the card
// status takes the same numbers. Its frame length field leaves 65532 bytes of
// data. Its contactless interface is the field slot.
inline constexpr Generation kRp{kGenerationRp,
                                "RP",
                                "RP (newer)",
                                {5, 0, 0, 65532, true},
                                kRpUsb,
                                2,
                                kLacksNothing,
                                ::qk::protocol::rp::kCommands,
                                ::qk::protocol::rp::kCommandCount};
// DP: the status byte knows two slots, 0 (user) and "the other" (the SAM). The
// reader interface counts card slots from 1 (1 and 0 both reach slot 0), the
// status from 0. One T=1 block carries at most 254 bytes.
inline constexpr Generation kDp{kGenerationDp,
                                "DP",
                                "DP (older)",
                                {1, 1, 0, 254, false},
                                kDpUsb,
                                2,
                                kLacksRemark,
                                ::qk::protocol::dp::kCommands,
                                ::qk::protocol::dp::kCommandCount};

// The generations in the order a port is asked: the newer protocol first.
inline constexpr const Generation* kGenerations[] = {&kRp, &kDp};

// The most contact slots any generation has, and the number of its field
// after them.
constexpr int kMostContactSlots = 6;
constexpr int kFieldSlot = kMostContactSlots;

// The entry with `tag`, or null.
inline const Generation* generationByTag(int tag) {
    for (const Generation* generation : kGenerations) {
        if (generation->tag == tag) {
            return generation;
        }
    }
    return nullptr;
}

// The entry whose name is `name` ("RP" or "DP", in either case), or null.
inline const Generation* generationByName(const char* name) {
    for (const Generation* generation : kGenerations) {
        const char* a = generation->name;
        const char* b = name;
        while (*a != '\0' && (*b == *a || *b == *a + ('a' - 'A'))) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0') {
            return generation;
        }
    }
    return nullptr;
}

}  // namespace protocol
}  // namespace qk

#endif
