#ifndef QK_TESTS_UTIL_TESTHEX_H
#define QK_TESTS_UTIL_TESTHEX_H

// A strict hex decoder for writing test vectors, independent of the library's
// own (deliberately lenient) conversion so that the two cannot share a fault.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qk_test {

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
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd-length hex in test vector");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return bytes;
}

}  // namespace qk_test

#endif
