// The CPU card's PIN: VERIFY and CHANGE REFERENCE DATA with a retry counter,
// answered as ISO/IEC 7816-4 words them.

#include <qkemu/Cards.h>

#include <algorithm>

namespace qkemu {

namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kLcAt = 4;
constexpr size_t kDataAt = 5;

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwBlocked = 0x6983;  // authentication method blocked
constexpr uint16_t kSwNoReference = 0x6A88;
constexpr uint16_t kSwBadP1P2 = 0x6A86;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint8_t kSw1Counter = 0x63;
constexpr uint8_t kCounterMark = 0xC0;  // 63 Cx: x tries left

// CHANGE REFERENCE DATA: P1 00 sends the current PIN and the new one, 01 the new one only.
constexpr uint8_t kChangeWithOld = 0x00;
constexpr uint8_t kChangeNewOnly = 0x01;

constexpr uint8_t kFormat2 = 0x20;
constexpr size_t kFormat2Block = 8;
constexpr size_t kMostDigits = 14;

Bytes sw(uint16_t word) {
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

bool isAsciiDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// BCD nibbles up to the first filler nibble F; none when a nibble is not a digit.
std::optional<std::string> bcdDigits(Bytes::const_iterator from, Bytes::const_iterator to,
                                     size_t most) {
    std::string digits;
    for (auto at = from; at != to; ++at) {
        for (const int nibble : {*at >> 4, *at & 0x0F}) {
            if (nibble == 0x0F) {
                return digits.empty() ? std::nullopt : std::optional<std::string>(digits);
            }
            if (nibble > 9 || digits.size() >= most) {
                return std::nullopt;
            }
            digits.push_back(static_cast<char>('0' + nibble));
        }
    }
    return digits.empty() ? std::nullopt : std::optional<std::string>(digits);
}

// The data of a case-3 command; none when Lc does not match what follows.
std::optional<Bytes> dataOf(const Bytes& apdu) {
    // A bare header, or one with P3 = 00 as a T=0 reader sends it: no data.
    if (apdu.size() == kHeaderSize || (apdu.size() == kDataAt && apdu[kLcAt] == 0)) {
        return Bytes{};
    }
    if (apdu.size() < kDataAt || apdu[kLcAt] == 0 || apdu.size() != kDataAt + apdu[kLcAt]) {
        return std::nullopt;
    }
    return Bytes(apdu.begin() + kDataAt, apdu.end());
}

}  // namespace

std::optional<std::string> pinDigitsOf(const Bytes& field) {
    if (field.size() == kFormat2Block && (field[0] & 0xF0) == kFormat2) {
        const size_t count = field[0] & 0x0F;
        const std::optional<std::string> digits =
            bcdDigits(field.begin() + 1, field.end(), kMostDigits);
        if (digits && digits->size() == count) {
            return digits;
        }
        return std::nullopt;
    }
    Bytes bytes = field;
    while (!bytes.empty() && (bytes.back() == 0xFF || bytes.back() == 0x20)) {
        bytes.pop_back();
    }
    Bytes ascii = bytes;
    while (!ascii.empty() && ascii.back() == 0x00) {
        ascii.pop_back();
    }
    if (!ascii.empty() && std::all_of(ascii.begin(), ascii.end(), isAsciiDigit)) {
        return std::string(ascii.begin(), ascii.end());
    }
    if (!bytes.empty() &&
        std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b <= 9; })) {
        std::string digits;
        for (const uint8_t b : bytes) {
            digits.push_back(static_cast<char>('0' + b));
        }
        return digits;
    }
    return bcdDigits(field.begin(), field.end(), kMostDigits);
}

void CpuCard::setPin(const Pin& pin) {
    pin_ = pin;
    verified_ = false;
}

Bytes CpuCard::wrongPin() {
    verified_ = false;
    if (pin_->left > 0) {
        --pin_->left;
    }
    if (pin_->left == 0) {
        return sw(kSwBlocked);
    }
    return {kSw1Counter, static_cast<uint8_t>(kCounterMark | (pin_->left & 0x0F))};
}

Bytes CpuCard::verify(const Bytes& apdu) {
    if (apdu[2] != 0x00) {
        return sw(kSwBadP1P2);
    }
    if (!pin_) {
        return sw(kSwNoReference);
    }
    const std::optional<Bytes> data = dataOf(apdu);
    if (!data) {
        return sw(kSwWrongLength);
    }
    if (pin_->left == 0) {
        return sw(kSwBlocked);
    }
    // No data asks how things stand: verified, or the tries left.
    if (data->empty()) {
        return verified_ ? sw(kSwOk)
                         : Bytes{kSw1Counter, static_cast<uint8_t>(kCounterMark | pin_->left)};
    }
    const std::optional<std::string> digits = pinDigitsOf(*data);
    if (!digits || *digits != pin_->digits) {
        return wrongPin();
    }
    pin_->left = pin_->tries;
    verified_ = true;
    return sw(kSwOk);
}

Bytes CpuCard::changeReferenceData(const Bytes& apdu) {
    const uint8_t p1 = apdu[2];
    if (p1 != kChangeWithOld && p1 != kChangeNewOnly) {
        return sw(kSwBadP1P2);
    }
    if (!pin_) {
        return sw(kSwNoReference);
    }
    const std::optional<Bytes> data = dataOf(apdu);
    if (!data || data->empty()) {
        return sw(kSwWrongLength);
    }
    if (pin_->left == 0) {
        return sw(kSwBlocked);
    }
    Bytes newField = *data;
    if (p1 == kChangeWithOld) {
        // The current PIN and the new one in two blocks of one size.
        if (data->size() % 2 != 0) {
            return sw(kSwWrongData);
        }
        const size_t half = data->size() / 2;
        const std::optional<std::string> old =
            pinDigitsOf(Bytes(data->begin(), data->begin() + static_cast<long>(half)));
        if (!old || *old != pin_->digits) {
            return wrongPin();
        }
        newField.assign(data->begin() + static_cast<long>(half), data->end());
    } else if (!verified_) {
        return sw(0x6982);  // security status not satisfied
    }
    const std::optional<std::string> digits = pinDigitsOf(newField);
    if (!digits) {
        return sw(kSwWrongData);
    }
    pin_->digits = *digits;
    pin_->left = pin_->tries;
    verified_ = true;
    return sw(kSwOk);
}

}  // namespace qkemu
