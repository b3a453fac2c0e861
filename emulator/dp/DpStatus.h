#ifndef QKEMU_DP_DPSTATUS_H
#define QKEMU_DP_DPSTATUS_H

// The status bytes a DP reader answers with; the comment names what the host
// makes of each (the negated byte for the statuses it knows).

#include <cstdint>

namespace qkemu {
namespace dpstatus {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParameter = 0x81;  // -129: wrong target byte or field
constexpr uint8_t kNotSupported =
    0x82;                             // -130: unknown command (also 0x40 on readers that take 0xB4)
constexpr uint8_t kBadLength = 0x83;  // -131: data of the wrong size
constexpr uint8_t kNoCard = 0x86;     // -134: slot or card type empty
constexpr uint8_t kBlockError = 0x87;       // -135: T=1 block malformed or out of sequence
constexpr uint8_t kCardMute = 0x88;         // -136: the card gave no answer
constexpr uint8_t kCardNotPowered = 0x89;   // -137
constexpr uint8_t kMemBadPassword = 0x8A;   // -138
constexpr uint8_t kMemLocked = 0x8B;        // -139: error counter at 0
constexpr uint8_t kMemAddress = 0x8C;       // -140: range beyond the card
constexpr uint8_t kMemWriteRefused = 0x8E;  // -142: not verified or protected
constexpr uint8_t kMemReadRefused = 0x8F;   // -143
constexpr uint8_t kKeypadTimedOut = 0xA1;   // -161
constexpr uint8_t kKeypadCancelled = 0xA2;  // -162
constexpr uint8_t kKeypadEmpty = 0xCB;      // -203: Enter without a digit
// Command 0x40 reports the same three outcomes with its own small numbers,
// which the host turns into the three codes above.
constexpr uint8_t kPromptCancelled = 0x04;  // -> -162
constexpr uint8_t kPromptEmpty = 0x08;      // -> -203
constexpr uint8_t kPromptTimedOut = 0x09;   // -> -161

}  // namespace dpstatus
}  // namespace qkemu

#endif
