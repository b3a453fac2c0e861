#ifndef QKEMU_DP_DPCOMMANDS_H
#define QKEMU_DP_DPCOMMANDS_H

// The DP command set as the reader carries it out.

#include <array>
#include <cstdint>
#include <mutex>

#include <qkemu/Firmware.h>
#include <qkemu/ReaderState.h>

#include "DpStatus.h"

namespace qkemu {

struct DpReply {
    uint8_t status = dpstatus::kOk;
    Bytes data;
};

inline DpReply dpOk(Bytes data = {}) {
    return DpReply{dpstatus::kOk, std::move(data)};
}
inline DpReply dpFail(uint8_t status) {
    return DpReply{status, {}};
}

// Target bytes: the first data byte of every command.
constexpr uint8_t kTargetReader = 0x80;
constexpr uint8_t kTargetOptions = 0x88;
constexpr uint8_t kTargetSlot = 0x20;  // OR the slot number
constexpr uint8_t kTargetSle4428 = 0x77;
constexpr uint8_t kTargetSle4442 = 0x79;
constexpr size_t kDpPrefix = 5;  // target, 00 00, address or parameter (2)

constexpr int kDpSlots = 6;

// What the DP reader remembers between commands besides ReaderState.
struct DpRuntime {
    // Each card numbers its T=1 blocks afresh from every answer to reset and
    // every S(RESYNCH): N(S) of the next host I-block it expects, and of its
    // own next answer.
    std::array<uint8_t, kDpSlots> expectedSequence{};
    std::array<uint8_t, kDpSlots> cardSequence{};
};

struct DpContext {
    ReaderState& state;
    Link link;
    DpRuntime& runtime;
    std::unique_lock<std::recursive_mutex>& lock;  // released while the cardholder types
};

using DpHandler = DpReply (*)(DpContext&, const Bytes&);

// Reader and device functions.
DpReply dpVersion(DpContext&, const Bytes&);            // 0xB0
DpReply dpPowerOn(DpContext&, const Bytes&);            // 0xB2
DpReply dpPowerOff(DpContext&, const Bytes&);           // 0xB3
DpReply dpBeepOrPin(DpContext&, const Bytes&);          // 0xB4
DpReply dpWriteSerialNumber(DpContext&, const Bytes&);  // 0xB6
DpReply dpReadSerialNumber(DpContext&, const Bytes&);   // 0xB7
DpReply dpStatusByte(DpContext&, const Bytes&);         // 0xB9
DpReply dpSetSerialNumber(DpContext&, const Bytes&);    // 0x51, the generation-neutral write

// Contact slots.
DpReply dpResetSlot(DpContext&, const Bytes&);      // 0x20
DpReply dpBlockExchange(DpContext&, const Bytes&);  // 0x21

// Memory cards.
DpReply dpMemWrite(DpContext&, const Bytes&);             // 0x60
DpReply dpMemRead(DpContext&, const Bytes&);              // 0x61
DpReply dpEepromWrite(DpContext&, const Bytes&);          // 0x62
DpReply dpMemVerify(DpContext&, const Bytes&);            // 0x64
DpReply dpMemReadCode(DpContext&, const Bytes&);          // 0x65
DpReply dpMemChangeCode(DpContext&, const Bytes&);        // 0x66
DpReply dpMemErrorCounter(DpContext&, const Bytes&);      // 0x67
DpReply dp4428WriteProtect(DpContext&, const Bytes&);     // 0x6D
DpReply dp4428ReadProtected(DpContext&, const Bytes&);    // 0x6E
DpReply dp4428Protect(DpContext&, const Bytes&);          // 0x6F
DpReply dp4442ReadProtection(DpContext&, const Bytes&);   // 0x74
DpReply dp4442WriteProtection(DpContext&, const Bytes&);  // 0x75

// Options, keypad, display, voice.
DpReply dpOption(DpContext&, uint8_t code, const Bytes&);  // 0x01, 0x03, 0x04
DpReply dpKeypadRead(DpContext&, const Bytes&);            // 0xCC
DpReply dpPinEntry(DpContext&, const Bytes&);              // 0x40
DpReply dpSixDigitPin(DpContext&, const Bytes&);           // 0xB4 in its PIN form
DpReply dpLcdText(DpContext&, const Bytes&);               // 0xDE
DpReply dpLcdClear(DpContext&, const Bytes&);              // 0xDF
DpReply dpVoice(DpContext&, const Bytes&);                 // 0xDD

// Big-endian 16-bit field at `at` (the caller checked the size).
inline int dpBe16(const Bytes& data, size_t at) {
    return data[at] << 8 | data[at + 1];
}

// True when `data` holds the 5-byte prefix and names `target`; the zero
// bytes after the target are not looked at.
inline bool dpAddressed(const Bytes& data, uint8_t target) {
    return data.size() >= kDpPrefix && data[0] == target;
}

}  // namespace qkemu

#endif
