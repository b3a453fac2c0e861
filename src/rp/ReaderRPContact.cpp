// Contact CPU cards and SAMs: reset, APDU exchange (with the T=0 follow-ups
// in the extended form) and power-down, in the slot the caller names.

#include <new>

#include <qkreader/ReaderRP.h>

#include "rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

unsigned int slotCommand(unsigned char slot, unsigned int instruction) {
    return rp::cardCommand(command::Command::getSlotType(slot), instruction);
}

// T=0 follow-ups: 61xx asks for GET RESPONSE with Le = xx, 6Cxx for the same
// command again with Le = xx.
constexpr unsigned char kSw1MoreData = 0x61;
constexpr unsigned char kSw1WrongLength = 0x6C;
constexpr std::size_t kStatusWordBytes = 2;
// CLA INS P1 P2 Le: the shortest command that has an Le byte to correct.
constexpr std::size_t kApduWithLeBytes = 5;
// A card that keeps asking for follow-ups must not hold the caller for ever;
// real cards need a handful even for long responses.
constexpr int kMaxFollowUps = 32;

// Bytes of the extended reset record before the ATR's length byte: the
// leading byte and the length of the field that follows it.
constexpr std::size_t kResetRecordHead = 2;

int toHex(int result, const rp::Bytes& bytes, std::string& text) {
    if (result < 0) {
        return result;
    }
    return Reader::binToHex(bytes, text);
}

}  // namespace

int ReaderRP::smartCardResetExt(unsigned char slot, Bytes& record) {
    return rp::readAll(*this, slotCommand(slot, rp::kInsResetExt), {}, record);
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
        return kBadFrame;
    }
    const std::size_t atrLengthAt = kResetRecordHead + record[1];
    if (record.size() <= atrLengthAt) {
        return kBadFrame;
    }
    const std::size_t atrLength = record[atrLengthAt];
    const std::size_t atrAt = atrLengthAt + 1;
    if (record.size() < atrAt + atrLength) {
        return kBadFrame;
    }
    atr.assign(record.begin() + atrAt, record.begin() + atrAt + atrLength);
    return static_cast<int>(atrLength);
}

int ReaderRP::smartCardReset(unsigned char slot, std::string& atr) {
    return Reader::smartCardReset(slot, atr);
}

int ReaderRP::smartCardResetExt(unsigned char slot, std::string& record) {
    rp::Bytes bytes;
    return toHex(smartCardResetExt(slot, bytes), bytes, record);
}

int ReaderRP::smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) {
    return rp::readAll(*this, slotCommand(slot, rp::kInsApdu), apdu, response);
}

int ReaderRP::smartCardCommandExt(unsigned char slot, const Bytes& apdu, Bytes& response) {
    rp::Bytes cmd;
    try {
        cmd = apdu;  // corrected in place by the follow-ups
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    rp::Bytes resp;
    int result = smartCardCommand(slot, cmd, resp);
    for (int followUps = 0; result >= 0; ++followUps) {
        if (resp.size() < kStatusWordBytes) {
            return kBadFrame;  // no status word to act on
        }
        const unsigned char sw1 = resp[resp.size() - 2];
        const unsigned char sw2 = resp[resp.size() - 1];
        const bool moreData = sw1 == kSw1MoreData;
        // A command without an Le byte cannot be corrected; its 6Cxx answer
        // is the card's final word, like any other status.
        const bool wrongLength = sw1 == kSw1WrongLength && cmd.size() >= kApduWithLeBytes;
        if ((!moreData && !wrongLength) || followUps == kMaxFollowUps) {
            response = resp;
            return result;
        }
        if (moreData) {
            cmd = {0x00, 0xC0, 0x00, 0x00, sw2};  // GET RESPONSE, Le = SW2
        } else {
            cmd.back() = sw2;  // the same command with the Le the card wants
        }
        result = smartCardCommand(slot, cmd, resp);
    }
    return result;
}

int ReaderRP::smartCardCommand(unsigned char slot, const std::string& apdu, std::string& response) {
    rp::Bytes command;
    const int converted = hexToBin(apdu, command);
    if (converted < 0) {
        return converted;
    }
    rp::Bytes bytes;
    return toHex(smartCardCommand(slot, command, bytes), bytes, response);
}

int ReaderRP::smartCardCommandExt(unsigned char slot, const std::string& apdu,
                                  std::string& response) {
    rp::Bytes command;
    const int converted = hexToBin(apdu, command);
    if (converted < 0) {
        return converted;
    }
    rp::Bytes bytes;
    return toHex(smartCardCommandExt(slot, command, bytes), bytes, response);
}

int ReaderRP::smartCardPowerDown(unsigned char slot) {
    return rp::exchange(*this, slotCommand(slot, rp::kInsPowerDown), {});
}

}  // namespace reader
}  // namespace qk
