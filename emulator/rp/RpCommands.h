#ifndef QKEMU_RP_RPCOMMANDS_H
#define QKEMU_RP_RPCOMMANDS_H

// The RP command set as the reader carries it out: one handler per command,
// grouped by what the command acts on.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <qkemu/Firmware.h>
#include <qkemu/ReaderState.h>

#include "PinPad.h"
#include "RpStatus.h"

namespace qkemu {

struct RpReply {
    uint16_t status = rpstatus::kOk;
    Bytes data;
};

inline RpReply rpOk(Bytes data = {}) {
    return RpReply{rpstatus::kOk, std::move(data)};
}
inline RpReply rpFail(uint16_t status, Bytes data = {}) {
    return RpReply{status, std::move(data)};
}
// A reply without data whose status a card decided, success included.
inline RpReply rpVerdict(uint16_t status) {
    return RpReply{status, {}};
}

// Where an ISO 14443 card stands in its activation.
enum class RfPhase { kIdle, kReady, kActive, kHalted };

// A non-blocking PIN entry that the host started and polls.
struct PolledPinEntry {
    std::vector<KeyPress> keys;
    PinRules rules;
    uint8_t mode = 0;
    std::chrono::steady_clock::time_point start;
};

// What the RP reader remembers between commands besides ReaderState.
struct RpRuntime {
    std::optional<Bytes> sessionKey;  // from 0x63, for one envelope
    // Mifare keys loaded into the reader: [key type][sector].
    std::array<std::array<std::optional<Bytes>, 40>, 2> mifareKeys;
    RfPhase typeA = RfPhase::kIdle;
    RfPhase typeB = RfPhase::kIdle;
    std::optional<PolledPinEntry> pinEntry;
    std::optional<Bytes> activeKey;  // selected by 0x94, encrypts raw-format PINs
};

// One command's view of the reader. The state's mutex is held through `lock`;
// handlers that wait for the cardholder release it while they wait.
struct RpContext {
    ReaderState& state;
    Link link;
    RpRuntime& runtime;
    std::unique_lock<std::recursive_mutex>& lock;
};

using RpHandler = RpReply (*)(RpContext&, const Bytes&);

// Device commands (codes below 0x100).
RpReply rpHardwareVersion(RpContext&, const Bytes&);    // 0x01
RpReply rpBeep(RpContext&, const Bytes&);               // 0x02
RpReply rpLed(RpContext&, const Bytes&);                // 0x03
RpReply rpRemark(RpContext&, const Bytes&);             // 0x04
RpReply rpReadConfig(RpContext&, const Bytes&);         // 0x05
RpReply rpWriteConfig(RpContext&, const Bytes&);        // 0x06
RpReply rpRfField(RpContext&, const Bytes&);            // 0x07
RpReply rpCardStatus(RpContext&, const Bytes&);         // 0x10
RpReply rpSerialNumber(RpContext&, const Bytes&);       // 0x50
RpReply rpWriteSerialNumber(RpContext&, const Bytes&);  // 0x51
RpReply rpSetBaud(RpContext&, const Bytes&);            // 0x90
RpReply rpDeviceParameters(RpContext&, const Bytes&);   // 0x97

// Keypad.
RpReply rpGetInputPass(RpContext&, const Bytes&);       // 0x0B
RpReply rpEnterPassGet(RpContext&, const Bytes&);       // 0x0C
RpReply rpPassGet(RpContext&, const Bytes&);            // 0x0D
RpReply rpQuitPassGet(RpContext&, const Bytes&);        // 0x0E
RpReply rpActiveKey(RpContext&, const Bytes&);          // 0x94
RpReply rpDownloadMasterKey(RpContext&, const Bytes&);  // 0x95
RpReply rpDownloadWorkKey(RpContext&, const Bytes&);    // 0x96

// Display, voice, backlight and the magnetic stripe.
RpReply rpLcdFixedInfo(RpContext&, const Bytes&);  // 0x08
RpReply rpLcdClear(RpContext&, const Bytes&);      // 0x09
RpReply rpBacklight(RpContext&, const Bytes&);     // 0x0A
RpReply rpLcdInfo(RpContext&, const Bytes&);       // 0x11
RpReply rpVoice(RpContext&, const Bytes&);         // 0x12
RpReply rpReadMagCard(RpContext&, const Bytes&);   // 0x0F

// Card commands: the class byte's slot and the instruction.
RpReply rpContactCommand(RpContext&, int slot, uint8_t instruction, const Bytes&);
RpReply rpContactlessCommand(RpContext&, uint8_t instruction, const Bytes&);
RpReply rpMemoryCardCommand(RpContext&, uint8_t instruction, const Bytes&);

// Big-endian 16-bit field at `at` (the caller checked the size).
inline int be16(const Bytes& data, size_t at) {
    return data[at] << 8 | data[at + 1];
}

}  // namespace qkemu

#endif
