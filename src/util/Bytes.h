#ifndef QK_UTIL_BYTES_H
#define QK_UTIL_BYTES_H

// Byte-level helpers every layer shares: the XOR check byte of the frames,
// T=1 blocks and ATRs, and big-endian numbers as the readers and cards lay
// them out. Header-only, so that the tool and the PC/SC driver read them too.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qk {
namespace util {
// The XOR of `size` bytes: a frame's or block's check byte (LRC, BCC, TCK).
// A run that ends in its own check byte XORs to 0.
constexpr unsigned char xorOf(const unsigned char* data, std::size_t size) {
    unsigned char check = 0;
    for (std::size_t i = 0; i < size; ++i) {
        check = static_cast<unsigned char>(check ^ data[i]);
    }
    return check;
}

inline unsigned char xorOf(const std::vector<unsigned char>& data) {
    return xorOf(data.data(), data.size());
}

// The 16-bit big-endian number at `data`.
constexpr uint16_t readBe16(const unsigned char* data) {
    return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

// The 32-bit big-endian number at `data`.
constexpr uint32_t readBe32(const unsigned char* data) {
    return static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
           static_cast<uint32_t>(data[2]) << 8 | data[3];
}

// Appends the low 16 bits of `value`, high byte first.
inline void appendBe16(std::vector<unsigned char>& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// Appends `value`, high byte first.
inline void appendBe32(std::vector<unsigned char>& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    appendBe16(out, value);
}

}  // namespace util
}  // namespace qk

#endif
