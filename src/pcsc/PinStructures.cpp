#include "pcsc/PinStructures.h"

#include <cstring>

#include "pcsc/Ifd.h"

namespace qk {
namespace pcsc {

namespace {

constexpr size_t kHeader = 4;  // CLA INS P1 P2
constexpr size_t kLcAt = 4;
constexpr size_t kDataAt = 5;

// bmFormatString
constexpr uint8_t kUnitBytes = 0x80;
constexpr uint8_t kPositionMask = 0x78;
constexpr int kPositionShift = 3;
constexpr uint8_t kRightJustify = 0x04;
constexpr uint8_t kCodingMask = 0x03;
// bmPINLengthFormat
constexpr uint8_t kLengthUnitBytes = 0x10;
constexpr uint8_t kLengthPositionMask = 0x0F;
// bEntryValidationCondition: the entry ends at the maximum size, or with the
// validation key; a time-out ends it without a PIN on these readers.
constexpr uint8_t kValidateAtMax = 0x01;
constexpr uint8_t kValidateKey = 0x02;
// bConfirmPIN
constexpr uint8_t kConfirmNew = 0x01;
constexpr uint8_t kEnterCurrent = 0x02;
// bNumberMessage: the reader's own choice of messages.
constexpr uint8_t kDefaultMessages = 0xFF;
// The reader's messages, by index: enter the PIN, enter the new PIN, enter it
// again, enter the current PIN.
constexpr int kMessages = 4;
constexpr int kMessageEnter = 0;
constexpr int kMessageNew = 1;
constexpr int kMessageAgain = 2;

// The fields both structures share, read from wherever they sit.
struct Common {
    uint8_t timerOut, timerOut2, formatString, blockString, lengthFormat;
    uint16_t extraDigit;
    uint8_t validation, numberMessage;
    uint32_t dataLength;
    const unsigned char* data;
};

size_t bitsOf(uint8_t value, bool bytes) {
    return bytes ? static_cast<size_t>(value) * 8 : value;
}

bool readFormat(const Common& common, PinFormat& format) {
    switch (common.formatString & kCodingMask) {
        case 0:
            format.coding = PinFormat::Coding::kBinary;
            break;
        case 1:
            format.coding = PinFormat::Coding::kBcd;
            break;
        case 2:
            format.coding = PinFormat::Coding::kAscii;
            break;
        default:
            return false;
    }
    format.rightJustified = (common.formatString & kRightJustify) != 0;
    format.positionBits =
        bitsOf(static_cast<uint8_t>((common.formatString & kPositionMask) >> kPositionShift),
               (common.formatString & kUnitBytes) != 0);
    format.blockBytes = common.blockString & 0x0F;
    format.lengthBits = common.blockString >> 4;
    format.lengthPositionBits = bitsOf(common.lengthFormat & kLengthPositionMask,
                                       (common.lengthFormat & kLengthUnitBytes) != 0);
    return true;
}

// The fields and limits every request needs; false for one the driver cannot honour.
bool readCommon(const Common& common, int padMaxDigits, PinRequest& request) {
    if (!readFormat(common, request.format)) {
        return false;
    }
    request.minDigits = common.extraDigit >> 8;
    request.maxDigits = common.extraDigit & 0xFF;
    if (request.maxDigits == 0 || request.maxDigits > padMaxDigits) {
        request.maxDigits = padMaxDigits;
    }
    request.validation = common.validation;
    if (request.minDigits > request.maxDigits ||
        (common.validation & (kValidateAtMax | kValidateKey)) == 0) {
        return false;
    }
    // The template: a header and Lc with that many data bytes.
    if (common.dataLength < kDataAt || common.data[kLcAt] != common.dataLength - kDataAt) {
        return false;
    }
    request.apdu.assign(common.data, common.data + common.dataLength);
    return true;
}

int messageOf(uint8_t index) {
    return index < kMessages ? index : -2;
}

// The fixed part of a verify or modify structure, up to its APDU template,
// and what both kinds say alike, into `request`. False for a structure cut
// short, a template longer than what came, or shared fields it cannot honour.
template <typename Structure>
bool readHead(const unsigned char* data, size_t size, int padMaxDigits, Structure& head,
              PinRequest& request) {
    const size_t fixed = offsetof(Structure, abData);
    if (data == nullptr || size < fixed) {
        return false;
    }
    std::memcpy(&head, data, fixed);
    if (head.ulDataLength > size - fixed) {
        return false;
    }
    const Common common{head.bTimerOut,
                        head.bTimerOut2,
                        head.bmFormatString,
                        head.bmPINBlockString,
                        head.bmPINLengthFormat,
                        head.wPINMaxExtraDigit,
                        head.bEntryValidationCondition,
                        head.bNumberMessage,
                        head.ulDataLength,
                        data + fixed};
    return readCommon(common, padMaxDigits, request);
}

}  // namespace

std::optional<PinRequest> readVerifyStructure(const unsigned char* data, size_t size,
                                              int padMaxDigits) {
    PIN_VERIFY_STRUCTURE head;
    PinRequest request;
    if (!readHead(data, size, padMaxDigits, head, request)) {
        return std::nullopt;
    }
    PinPrompt prompt{-1, head.bTimerOut};
    if (head.bNumberMessage == kDefaultMessages) {
        prompt.message = kMessageEnter;
    } else if (head.bNumberMessage == 1) {
        prompt.message = messageOf(head.bMsgIndex);
    } else if (head.bNumberMessage != 0) {
        return std::nullopt;
    }
    if (prompt.message == -2) {
        return std::nullopt;
    }
    request.prompts.push_back(prompt);
    return request;
}

std::optional<PinRequest> readModifyStructure(const unsigned char* data, size_t size,
                                              int padMaxDigits) {
    PIN_MODIFY_STRUCTURE head;
    PinRequest request;
    if (!readHead(data, size, padMaxDigits, head, request)) {
        return std::nullopt;
    }
    request.modify = true;
    request.withCurrent = (head.bConfirmPIN & kEnterCurrent) != 0;
    request.confirm = (head.bConfirmPIN & kConfirmNew) != 0;
    request.currentOffsetBytes = head.bInsertionOffsetOld;
    request.newOffsetBytes = head.bInsertionOffsetNew;
    // The entries in order, each with its message: given ones in turn, the
    // reader's own for 0xFF, none past the number given.
    const uint8_t given[] = {head.bMsgIndex1, head.bMsgIndex2, head.bMsgIndex3};
    const int defaults[] = {kMessageEnter, kMessageNew, kMessageAgain};
    const int entries = 1 + (request.withCurrent ? 1 : 0) + (request.confirm ? 1 : 0);
    if (head.bNumberMessage != kDefaultMessages && head.bNumberMessage > entries) {
        return std::nullopt;
    }
    // Default messages by role: the current PIN, the new one, the new one again.
    int role = request.withCurrent ? 0 : 1;
    for (int entry = 0; entry < entries; ++entry, ++role) {
        PinPrompt prompt{-1, entry == 0 || head.bTimerOut2 == 0 ? head.bTimerOut : head.bTimerOut2};
        if (head.bNumberMessage == kDefaultMessages) {
            prompt.message = defaults[role];
        } else if (entry < head.bNumberMessage) {
            prompt.message = messageOf(given[entry]);
            if (prompt.message == -2) {
                return std::nullopt;
            }
        }
        request.prompts.push_back(prompt);
    }
    return request;
}

namespace {

// Writes `count` bits of `value` (most significant first) at bit `at` of `data`.
void putBits(Apdu& data, size_t at, unsigned value, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = at + i;
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1U) {
            data[bit / 8] = static_cast<unsigned char>(data[bit / 8] | mask);
        } else {
            data[bit / 8] = static_cast<unsigned char>(data[bit / 8] & ~mask);
        }
    }
}

size_t digitBits(PinFormat::Coding coding) {
    return coding == PinFormat::Coding::kBcd ? 4 : 8;
}

unsigned digitValue(PinFormat::Coding coding, char digit) {
    const unsigned value = static_cast<unsigned>(digit - '0');
    return coding == PinFormat::Coding::kAscii ? value + '0' : value;
}

// Writes one PIN into `data` (the APDU's data field) with its block starting
// `offsetBytes` past the format's position. A variable-length PIN (block
// size 0) is inserted there, the data growing by its length. False when the
// PIN or its length field does not fit.
bool placePin(const PinFormat& format, size_t offsetBytes, const std::string& pin, Apdu& data) {
    const size_t per = digitBits(format.coding);
    const size_t pinBits = pin.size() * per;
    const size_t start = format.positionBits + offsetBytes * 8;
    size_t blockBits = format.blockBytes * 8;
    if (format.blockBytes == 0) {
        // Inserted whole bytes: BCD's odd last nibble filled with F.
        if (start % 8 != 0 || start / 8 > data.size()) {
            return false;
        }
        const size_t bytes = (pinBits + 7) / 8;
        data.insert(data.begin() + static_cast<long>(start / 8), bytes, 0xFF);
        blockBits = bytes * 8;
    }
    if (start + blockBits > data.size() * 8 || pinBits > blockBits) {
        return false;
    }
    size_t at = format.rightJustified ? start + blockBits - pinBits : start;
    for (const char digit : pin) {
        putBits(data, at, digitValue(format.coding, digit), per);
        at += per;
    }
    if (format.lengthBits > 0) {
        const size_t lengthAt = format.lengthPositionBits + offsetBytes * 8;
        if (lengthAt + format.lengthBits > data.size() * 8) {
            return false;
        }
        putBits(data, lengthAt, static_cast<unsigned>(pin.size()), format.lengthBits);
    }
    return true;
}

}  // namespace

std::optional<Apdu> buildPinApdu(const PinRequest& request, const std::string& current,
                                 const std::string& fresh) {
    Apdu data(request.apdu.begin() + kDataAt, request.apdu.end());
    // Room for both PINs inserted whole, so that no copy of a PIN is left
    // in memory the vector gave up.
    data.reserve(data.size() + 2 * 0x100);
    bool placed = true;
    if (!request.modify) {
        placed = placePin(request.format, 0, fresh, data);
    } else {
        // The later PIN first, so that inserting the earlier one of variable
        // length does not move where the later one goes.
        const bool newFirst = request.newOffsetBytes >= request.currentOffsetBytes;
        if (newFirst) {
            placed = placePin(request.format, request.newOffsetBytes, fresh, data);
        }
        if (placed && request.withCurrent) {
            placed = placePin(request.format, request.currentOffsetBytes, current, data);
        }
        if (placed && !newFirst) {
            placed = placePin(request.format, request.newOffsetBytes, fresh, data);
        }
    }
    if (!placed || data.size() > 0xFF) {
        wipeSecret(data.data(), data.size());
        return std::nullopt;
    }
    Apdu apdu;
    apdu.reserve(kDataAt + data.size());
    apdu.assign(request.apdu.begin(), request.apdu.begin() + kHeader);
    apdu.push_back(static_cast<unsigned char>(data.size()));
    apdu.insert(apdu.end(), data.begin(), data.end());
    wipeSecret(data.data(), data.size());
    return apdu;
}

void wipeSecret(void* data, size_t size) {
    if (data != nullptr && size > 0) {
        explicit_bzero(data, size);
    }
}

}  // namespace pcsc
}  // namespace qk
