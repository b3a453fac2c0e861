/*
 * Defines the 16-bit status words as compile-time constants, with no logic of its own. The
 * memory-card handler chooses among them, and buildRpReply sends the chosen word high byte first,
 * so kMemLocked travels as 30 00. The values are part of the wire protocol, so changing one also
 * changes what the host receives.
 */
#ifndef QKEMU_RP_RPSTATUS_H
#define QKEMU_RP_RPSTATUS_H

// The status words an RP reader answers with. The host turns each into one
// library code; the comment names it.

#include <cstdint>

namespace qkemu {
namespace rpstatus {

constexpr uint16_t kOk = 0x0000;
constexpr uint16_t kPortSettings = 0x0001;        // -7
// Distinct from kNoCardDetected, which the memory-card handler answers when the addressed card is
// absent.
constexpr uint16_t kNoCard = 0x0200;              // -28: nothing answers in the RF field
constexpr uint16_t kAuthFailed = 0x0201;          // -29
constexpr uint16_t kNotAuthenticated = 0x0202;    // -30
constexpr uint16_t kValueOverflow = 0x0203;       // -31
constexpr uint16_t kRestoreFailed = 0x0204;       // -32
constexpr uint16_t kTransferFailed = 0x0205;      // -33
constexpr uint16_t kWriteFailed = 0x0206;         // -35
constexpr uint16_t kIncrementFailed = 0x0207;     // -36
constexpr uint16_t kDecrementFailed = 0x0208;     // -37
constexpr uint16_t kValueOpFailed = 0x0209;       // -57: the block is not in value format
constexpr uint16_t kReadFailed = 0x020A;          // -34
constexpr uint16_t kLoadKeyFailed = 0x020B;       // -38
// Shares -21 with kAddressOutOfRange, so the library code alone does not tell the two words apart.
constexpr uint16_t kBlockOutOfRange = 0x020C;     // -21
constexpr uint16_t kAnticollFailed = 0x020D;      // -39
constexpr uint16_t kSelectFailed = 0x020E;        // -40
// The memory-card handler's answer to a payload of the wrong size or an unknown card type.
constexpr uint16_t kBadParameter = 0x1002;        // -8
constexpr uint16_t kModuleNoResponse = 0x1003;    // -6
constexpr uint16_t kNotSupported = 0x1004;        // -23
constexpr uint16_t kTimedOut = 0x1005;            // -56
constexpr uint16_t kPinCancelled = 0x1006;        // -49
constexpr uint16_t kPinTimedOut = 0x1007;         // -50
constexpr uint16_t kNotInPinEntry = 0x1008;       // -51
constexpr uint16_t kPinIncomplete = 0x1009;       // -52
constexpr uint16_t kKeyMissing = 0x100A;          // -58
constexpr uint16_t kMagStripeError = 0x100B;      // -59
constexpr uint16_t kMemLocked = 0x3000;           // -41
// Also answered when a card refuses a verify for a reason other than a bad address or a lock.
constexpr uint16_t kMemBadPassword = 0x3001;      // -42
constexpr uint16_t kMemReadFailed = 0x3002;       // -43
constexpr uint16_t kMemWriteFailed = 0x3003;      // -44
// For 24Cxx cards this is decided before the card is accessed; for SLE cards it comes from
// kBadAddress.
constexpr uint16_t kMemAddressOverflow = 0x3004;  // -45
constexpr uint16_t kAddressOutOfRange = 0x8002;   // -21
constexpr uint16_t kConfigWriteFailed = 0x8003;   // -53
constexpr uint16_t kApduFailed = 0xC001;          // -25
constexpr uint16_t kResetFailed = 0xC002;         // -24
constexpr uint16_t kCardNotPowered = 0xC003;      // -27
constexpr uint16_t kNoCardDetected = 0xC004;      // -26
constexpr uint16_t kUnknownError = 0x7FFF;        // -54 (any word the host does not know)

}  // namespace rpstatus
}  // namespace qkemu

#endif
