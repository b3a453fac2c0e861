// Contact CPU cards and SAMs: reset, APDU exchange (with the T=0 follow-ups
// in the extended form, shared with the older generation) and power-down, in
// the slot the caller names.

#include <cstddef>

#include <qkreader/ReaderRP.h>

#include "device/FollowUps.h"
#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace qk {
namespace reader {

namespace {

unsigned int slotCommand(unsigned char slot, unsigned int instruction) {
    return protocol::rp::cardCommand(command::Command::getSlotType(slot), instruction);
}

// Bytes of the extended reset record before the ATR's length byte: the
// leading byte and the length of the field that follows it.
constexpr std::size_t kResetRecordHead = 2;

}  // namespace

int ReaderRP::smartCardResetExt(unsigned char slot, Bytes& record) {
    return rp::readAll(*this, slotCommand(slot, protocol::rp::kInsResetExt), {}, record);
}

int ReaderRP::smartCardReset(unsigned char slot, Bytes& atr) {
    rp::Bytes record;
    const int result = smartCardResetExt(slot, record);
    if (result < 0) {
        return result;
    }
    // Leading byte, L1, L1 bytes, L2, then the L2 bytes of the ATR: a record
    // that ends early is malformed rather than read past its end.
    if (record.size() < kResetRecordHead) {
        return util::kBadFrame;
    }
    const std::size_t atrLengthAt = kResetRecordHead + record[1];
    if (record.size() <= atrLengthAt) {
        return util::kBadFrame;
    }
    const std::size_t atrLength = record[atrLengthAt];
    const std::size_t atrAt = atrLengthAt + 1;
    if (record.size() < atrAt + atrLength) {
        return util::kBadFrame;
    }
    atr.assign(record.begin() + atrAt, record.begin() + atrAt + atrLength);
    return static_cast<int>(atrLength);
}

int ReaderRP::smartCardReset(unsigned char slot, std::string& atr) {
    return Reader::smartCardReset(slot, atr);
}

int ReaderRP::smartCardResetExt(unsigned char slot, std::string& record) {
    return util::callWithHexOutput(record,
                                   [&](Bytes& bytes) { return smartCardResetExt(slot, bytes); });
}

int ReaderRP::smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) {
    return rp::readAll(*this, slotCommand(slot, protocol::rp::kInsApdu), apdu, response);
}

int ReaderRP::smartCardCommandExt(unsigned char slot, const Bytes& apdu, Bytes& response) {
    return device::exchangeWithFollowUps(*this, slot, apdu, response);
}

int ReaderRP::smartCardCommand(unsigned char slot, const std::string& apdu, std::string& response) {
    return util::callInHex(apdu, response, [&](const Bytes& command, Bytes& answer) {
        return smartCardCommand(slot, command, answer);
    });
}

int ReaderRP::smartCardCommandExt(unsigned char slot, const std::string& apdu,
                                  std::string& response) {
    return util::callInHex(apdu, response, [&](const Bytes& command, Bytes& answer) {
        return smartCardCommandExt(slot, command, answer);
    });
}

int ReaderRP::smartCardPowerDown(unsigned char slot) {
    return rp::exchange(*this, slotCommand(slot, protocol::rp::kInsPowerDown), {});
}

}  // namespace reader
}  // namespace qk
