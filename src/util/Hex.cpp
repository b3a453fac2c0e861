// The one place where the library turns bytes into hex text and back; every
// hex-text operation and C function goes through these two.

#include <climits>
#include <string>
#include <vector>

#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace qk {
namespace util {

namespace {

constexpr int kNotHexDigit = -1;

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return kNotHexDigit;
}

}  // namespace

int binToHex(const std::vector<unsigned char>& bin, std::string& hex) {
    if (bin.empty()) {
        return kBadLength;
    }
    // The count is returned as an int; a text it cannot describe is refused
    // rather than reported with a wrapped-around length.
    if (bin.size() > static_cast<std::size_t>(INT_MAX / 2)) {
        return kBadLength;
    }
    std::string text(bin.size() * 2, '0');
    std::size_t pos = 0;
    for (const unsigned char byte : bin) {
        text[pos++] = hexDigit(byte >> 4);
        text[pos++] = hexDigit(byte);
    }
    hex.swap(text);
    return static_cast<int>(pos);
}

int hexToBin(const std::string& hex, std::vector<unsigned char>& bin) {
    if (hex.empty()) {
        return kBadLength;
    }
    if (hex.size() / 2 > static_cast<std::size_t>(INT_MAX)) {
        return kBadLength;
    }
    // Host programs size their buffers from the text length, so the vector
    // is always half the text long; skipped separators leave zero bytes at
    // its end rather than shortening it.
    std::vector<unsigned char> bytes(hex.size() / 2, 0);
    std::size_t digits = 0;
    int highNibble = 0;
    for (const char c : hex) {
        const int value = hexDigitValue(c);
        if (value == kNotHexDigit) {
            continue;
        }
        ++digits;
        if (digits % 2 == 1) {
            highNibble = value;
            continue;
        }
        bytes[digits / 2 - 1] = static_cast<unsigned char>(highNibble * 16 + value);
    }
    // A trailing digit without a partner is dropped.
    const std::size_t completed = digits / 2;
    if (completed == 0) {
        return kBadParameter;
    }
    bin.swap(bytes);
    return static_cast<int>(completed);
}

}  // namespace util
}  // namespace qk
