// DP commands addressed to the reader itself: version, serial number, power,
// buzzer and the card status byte.

#include "DpCommands.h"

namespace qkemu {
namespace {

constexpr size_t kSerialNumberSize = 16;
constexpr size_t kSerialPrefix = 5;  // 80 00 00 01 90
constexpr size_t kBeepData = 7;      // 80 00 00 00 00, 00, duration
constexpr size_t kBeepMarkerAt = 5;  // 0x00 for a beep, the prompt mode for a PIN entry

// Card status byte of 0xB9.
constexpr uint8_t kSlot0Present = 0x01;
constexpr uint8_t kSlot1Present = 0x02;
constexpr uint8_t kSlot0Powered = 0x10;
constexpr uint8_t kSlot1Powered = 0x20;

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// True when the user slot holds a memory card, each of which then loses the
// code presented to it.
bool forgetMemoryCodes(ReaderState& state) {
    if (state.sle4442) {
        state.sle4442->reset();
    }
    if (state.sle4428) {
        state.sle4428->reset();
    }
    return state.sle4442 || state.sle4428 || state.eeprom24c;
}

// Power for the reader itself (target 0x80) is always on; a slot's card is
// powered up or down.
DpReply power(DpContext& ctx, const Bytes& data, bool on) {
    if (data.size() < kDpPrefix) {
        return dpFail(dpstatus::kBadLength);
    }
    if (data[0] == kTargetReader) {
        return dpOk();
    }
    const int slot = data[0] - kTargetSlot;
    if (slot < 0 || slot >= kDpSlots) {
        return dpFail(dpstatus::kBadParameter);
    }
    CpuCard* card = ctx.state.contactSlots[static_cast<size_t>(slot)].get();
    if (!on && slot == 0) {
        // The memory cards share the user slot's contacts: with their power
        // gone, a code presented to them is forgotten, as after any power cycle.
        const bool memoryCards = forgetMemoryCodes(ctx.state);
        if (!card && memoryCards) {
            return dpOk();
        }
    }
    if (!card) {
        return dpFail(dpstatus::kNoCard);
    }
    if (on) {
        card->powerOn();
        ctx.runtime.expectedSequence[static_cast<size_t>(slot)] = 0x00;
        ctx.runtime.cardSequence[static_cast<size_t>(slot)] = 0x00;
    } else {
        card->powerOff();
    }
    return dpOk();
}

}  // namespace

DpReply dpVersion(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    return dpOk(textBytes(ctx.state.dpVersion));
}

DpReply dpPowerOn(DpContext& ctx, const Bytes& data) {
    return power(ctx, data, true);
}
DpReply dpPowerOff(DpContext& ctx, const Bytes& data) {
    return power(ctx, data, false);
}

DpReply dpBeepOrPin(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader) || data.size() != kBeepData) {
        return dpFail(dpstatus::kBadLength);
    }
    // The same code serves the buzzer (00, duration) and the six-digit PIN
    // entry (prompt mode, time-out); the prompt modes all have bit 7 set.
    if (data[kBeepMarkerAt] != 0x00) {
        return dpSixDigitPin(ctx, data);
    }
    ctx.state.beeps.push_back(data);
    return dpOk();
}

DpReply dpWriteSerialNumber(DpContext& ctx, const Bytes& data) {
    // 80 00 00 01 90, 16 serial-number bytes
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (data.size() != kSerialPrefix + kSerialNumberSize) {
        return dpFail(dpstatus::kBadLength);
    }
    ctx.state.serialNumber.assign(data.begin() + kSerialPrefix, data.end());
    return dpOk();
}

DpReply dpReadSerialNumber(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    return dpOk(textBytes(ctx.state.serialNumber));
}

DpReply dpSetSerialNumber(DpContext& ctx, const Bytes& data) {
    if (data.size() != kSerialNumberSize) {
        return dpFail(dpstatus::kBadLength);
    }
    ctx.state.serialNumber.assign(data.begin(), data.end());
    return dpOk();
}

DpReply dpStatusByte(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    const ReaderState& state = ctx.state;
    uint8_t status = 0;
    const CpuCard* user = state.contactSlots[0].get();
    if (user || state.sle4442 || state.sle4428 || state.eeprom24c) {
        status |= kSlot0Present;
        if (user && user->powered()) {
            status |= kSlot0Powered;
        }
    }
    if (const CpuCard* other = state.contactSlots[1].get()) {
        status |= kSlot1Present;
        if (other->powered()) {
            status |= kSlot1Powered;
        }
    }
    // The reader reports an empty reader, and cards that are all unpowered,
    // with its no-card and not-powered statuses, the status byte still
    // attached.
    if ((status & (kSlot0Present | kSlot1Present)) == 0) {
        return DpReply{dpstatus::kNoCard, {status}};
    }
    if ((status & (kSlot0Powered | kSlot1Powered)) == 0) {
        return DpReply{dpstatus::kCardNotPowered, {status}};
    }
    return dpOk({status});
}

}  // namespace qkemu
