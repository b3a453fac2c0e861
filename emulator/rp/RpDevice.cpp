// RP commands addressed to the reader itself: identity, settings, buzzer,
// LEDs, RF field, card status, configuration area.

#include <algorithm>

#include "RpCommands.h"

namespace qkemu {
namespace {

constexpr size_t kSerialNumberSize = 16;
constexpr int kContactSlots = 6;

// Card status byte of command 0x10.
constexpr uint8_t kSlotEmpty = 0x00;
constexpr uint8_t kSlotCardPresent = 0x01;
constexpr uint8_t kSlotCardPowered = 0x02;

// A rate outside this list is refused by rpSetBaud and leaves the stored baud as it was.
constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

RpReply rpHardwareVersion(RpContext& ctx, const Bytes&) {
    return rpOk(textBytes(ctx.state.hardwareVersion));
}

RpReply rpBeep(RpContext& ctx, const Bytes& data) {
    if (data.size() != 3) {
        return rpFail(rpstatus::kBadParameter);
    }
    // The three bytes are kept undecoded, and each beep is appended, so the order of calls stays
    // visible in the state.
    ctx.state.beeps.push_back(data);
    return rpOk();
}

RpReply rpLed(RpContext& ctx, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.leds = data[0];
    return rpOk();
}

RpReply rpRemark(RpContext& ctx, const Bytes&) {
    return rpOk(textBytes(ctx.state.remark));
}

RpReply rpReadConfig(RpContext& ctx, const Bytes& data) {
    // address (2), length (2)
    if (data.size() != 4) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Both fields are 16 bits wide, so their sum cannot wrap in size_t.
    const size_t address = static_cast<size_t>(be16(data, 0));
    const size_t length = static_cast<size_t>(be16(data, 2));
    const Bytes& config = ctx.state.config;
    // The end may equal the size: with 256 config bytes, address 250 and length 6 pass, while
    // length 7 fails. Length 0 at address 256 gives an empty successful reply.
    if (address + length > config.size()) {
        return rpFail(rpstatus::kAddressOutOfRange);
    }
    return rpOk(Bytes(config.begin() + static_cast<long>(address),
                      config.begin() + static_cast<long>(address + length)));
}

RpReply rpWriteConfig(RpContext& ctx, const Bytes& data) {
    // address (2), length n (2), n bytes
    if (data.size() < 4 || static_cast<size_t>(be16(data, 2)) != data.size() - 4) {
        return rpFail(rpstatus::kBadParameter);
    }
    const size_t address = static_cast<size_t>(be16(data, 0));
    const size_t length = data.size() - 4;
    Bytes& config = ctx.state.config;
    if (address + length > config.size()) {
        return rpFail(rpstatus::kAddressOutOfRange);
    }
    // Overwrites in place after the range check, so the area never changes size and a refused
    // write leaves it untouched.
    std::copy(data.begin() + 4, data.end(), config.begin() + static_cast<long>(address));
    return rpOk();
}

RpReply rpRfField(RpContext& ctx, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Any non-zero byte switches the field on. That alone activates no card, since the phases are
    // only touched when it goes off.
    ctx.state.rfField = data[0] != 0;
    if (!ctx.state.rfField) {
        // Without the field every card loses power and its activation.
        ctx.runtime.typeA = RfPhase::kIdle;
        ctx.runtime.typeB = RfPhase::kIdle;
        if (ctx.state.mifare) {
            ctx.state.mifare->reset();
        }
    }
    return rpOk();
}

RpReply rpCardStatus(RpContext& ctx, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Slots above 5 are slot 0, as with the class bytes.
    const int slot = data[0] < kContactSlots ? data[0] : 0;
    const ReaderState& state = ctx.state;
    uint8_t status = kSlotEmpty;
    // A contact card in the slot takes precedence over the memory cards, which are looked at only
    // when slot 0 has none. A request for slot 7 becomes slot 0 and follows the same path.
    if (const auto& card = state.contactSlots[static_cast<size_t>(slot)]) {
        // The two values exclude each other: a powered card reports 0x02, not 0x01 and 0x02
        // combined.
        status = card->powered() ? kSlotCardPowered : kSlotCardPresent;
    } else if (slot == 0 && (state.sle4442 || state.sle4428 || state.eeprom24c)) {
        status = kSlotCardPresent;  // memory cards sit in the user slot
    }
    return rpOk({status});
}

RpReply rpSerialNumber(RpContext& ctx, const Bytes&) {
    return rpOk(textBytes(ctx.state.serialNumber));
}

RpReply rpWriteSerialNumber(RpContext& ctx, const Bytes& data) {
    // Shorter serial numbers are not padded here; the host must send all 16 bytes.
    if (data.size() != kSerialNumberSize) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.serialNumber.assign(data.begin(), data.end());
    return rpOk();
}

RpReply rpSetBaud(RpContext& ctx, const Bytes& data) {
    if (data.size() != 4) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Most significant byte first: 00 01 C2 00 gives 0x1C200, which is 115200.
    const long rate = static_cast<long>(data[0]) << 24 | static_cast<long>(data[1]) << 16 |
                      static_cast<long>(data[2]) << 8 | data[3];
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), rate) == std::end(kBaudRates)) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.baud = static_cast<int>(rate);
    return rpOk();
}

RpReply rpDeviceParameters(RpContext& ctx, const Bytes&) {
    // Older RP firmware has no parameter block and says so.
    if (ctx.state.deviceParameters.empty()) {
        return rpFail(rpstatus::kNotSupported);
    }
    return rpOk(ctx.state.deviceParameters);
}

}  // namespace qkemu
