// RP contact slots: reset with the extended record, APDU pass-through (the
// card's T=0 answers, 61xx and 6Cxx included, go to the host unchanged, which
// runs GET RESPONSE itself), power down.

#include "RpCommands.h"

namespace qkemu {
namespace {

constexpr uint8_t kInsReset = 0x30;
constexpr uint8_t kInsApdu = 0x31;
constexpr uint8_t kInsPowerDown = 0x32;

constexpr size_t kMinApdu = 4;  // CLA INS P1 P2

// Reset record: protocol byte, the interface bytes the reader chose (their
// length first), the ATR (its length first).
constexpr uint8_t kProtocolT0 = 0x00;
constexpr uint8_t kProtocolT1 = 0x01;
constexpr uint8_t kInterfaceFiDi = 0x11;   // default Fi/Di
constexpr uint8_t kInterfaceGuard = 0x00;  // no extra guard time

RpReply reset(CpuCard& card) {
    const Bytes& atr = card.powerOn();
    if (atr.empty() || atr.size() > 0xFF) {
        return rpFail(rpstatus::kResetFailed);
    }
    Bytes record;
    record.push_back(card.protocol() == CpuCard::Protocol::kT1 ? kProtocolT1 : kProtocolT0);
    record.push_back(2);
    record.push_back(kInterfaceFiDi);
    record.push_back(kInterfaceGuard);
    record.push_back(static_cast<uint8_t>(atr.size()));
    record.insert(record.end(), atr.begin(), atr.end());
    return rpOk(std::move(record));
}

RpReply exchange(CpuCard& card, const Bytes& apdu) {
    if (!card.powered()) {
        return rpFail(rpstatus::kCardNotPowered);
    }
    if (apdu.size() < kMinApdu) {
        return rpFail(rpstatus::kApduFailed);
    }
    Bytes response = card.transmit(apdu);
    if (response.size() < 2) {
        return rpFail(rpstatus::kApduFailed);  // the card went mute
    }
    return rpOk(std::move(response));
}

}  // namespace

RpReply rpContactCommand(RpContext& ctx, int slot, uint8_t instruction, const Bytes& data) {
    CpuCard* card = ctx.state.contactSlots[static_cast<size_t>(slot)].get();
    switch (instruction) {
        case kInsReset:
            return card ? reset(*card) : rpFail(rpstatus::kNoCardDetected);
        case kInsApdu:
            return card ? exchange(*card, data) : rpFail(rpstatus::kNoCardDetected);
        case kInsPowerDown:
            // Powering down an empty slot is harmless.
            if (card) {
                card->powerOff();
            }
            return rpOk();
        default:
            return rpFail(rpstatus::kNotSupported);
    }
}

}  // namespace qkemu
