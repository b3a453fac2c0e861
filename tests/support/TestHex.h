#ifndef QK_TESTS_SUPPORT_TESTHEX_H
#define QK_TESTS_SUPPORT_TESTHEX_H

// Strict hex for writing test vectors ("00 A4 00 00": digits in pairs,
// spaces between them allowed), independent of the library's own
// (deliberately lenient) conversion so that the two cannot share a fault.
// A malformed vector throws, failing the test that wrote it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qk {
namespace test {

inline std::vector<std::uint8_t> bytesFromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        throw std::invalid_argument("bad hex digit in test vector");
    };
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ') {
            continue;
        }
        if (high < 0) {
            high = nibble(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd-length hex in test vector");
    }
    return bytes;
}

// Upper-case pairs separated by single spaces: "00 A4 00 00".
inline std::string hexText(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace test
}  // namespace qk

#endif
