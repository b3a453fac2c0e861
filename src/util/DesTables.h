#ifndef QK_UTIL_DESTABLES_H
#define QK_UTIL_DESTABLES_H

// The tables of the Data Encryption Standard exactly as in FIPS 46 (bit 1 is
// the most significant bit of the first byte), and the combined S-box and P
// lookups derived from them at compile time, so that the fast engine can be
// checked against the standard by reading.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qk {
namespace util {
// clang-format off
inline constexpr std::array<std::array<std::uint8_t, 64>, 8> kSBoxes = {{
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
}};

inline constexpr std::array<std::uint8_t, 32> kP = {
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25,
};

inline constexpr std::array<std::uint8_t, 56> kPc1 = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};

inline constexpr std::array<std::uint8_t, 48> kPc2 = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

inline constexpr std::array<std::uint8_t, 16> kLeftShifts = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};
// clang-format on

// A typo in a transcribed S-box would still give a cipher, just not DES;
// every row of a real S-box is a permutation of 0..15.
constexpr bool sBoxRowsArePermutations() {
    for (const auto& box : kSBoxes) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int column = 0; column < 16; ++column) {
                seen |= 1u << box[row * 16 + column];
            }
            if (seen != 0xFFFFu) {
                return false;
            }
        }
    }
    return true;
}
static_assert(sBoxRowsArePermutations(), "S-box transcription error");

constexpr std::uint32_t rotateLeft(std::uint32_t value, unsigned count) {
    return (value << count) | (value >> ((32 - count) & 31));
}

// S-box `box` followed by P, for every 6-bit input, with the result rotated
// left by one bit because the rounds keep both halves in that rotation (it
// lines the expansion's 6-bit groups up with byte boundaries).
constexpr std::array<std::array<std::uint32_t, 64>, 8> makeSpBoxes() {
    std::array<std::array<std::uint32_t, 64>, 8> sp{};
    for (int box = 0; box < 8; ++box) {
        for (unsigned input = 0; input < 64; ++input) {
            // The outer bits pick the row, the inner four the column.
            const unsigned row = ((input >> 4) & 2) | (input & 1);
            const unsigned column = (input >> 1) & 0xF;
            const std::uint32_t nibble = kSBoxes[box][row * 16 + column];
            const std::uint32_t beforeP = nibble << (28 - 4 * box);
            std::uint32_t afterP = 0;
            for (int bit = 0; bit < 32; ++bit) {
                const std::uint32_t source = (beforeP >> (32 - kP[bit])) & 1;
                afterP |= source << (31 - bit);
            }
            sp[box][input] = rotateLeft(afterP, 1);
        }
    }
    return sp;
}

inline constexpr std::array<std::array<std::uint32_t, 64>, 8> kSpBoxes = makeSpBoxes();

// Applies a bit-selection table (entry i names the input bit that becomes
// output bit i + 1) to a `width`-bit value.
template <std::size_t N>
constexpr std::uint64_t permuteBits(std::uint64_t value, unsigned width,
                                    const std::array<std::uint8_t, N>& table) {
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < N; ++i) {
        result = (result << 1) | ((value >> (width - table[i])) & 1);
    }
    return result;
}

// A bit-selection table turned into one lookup per input byte: the
// permutation of a value is the OR of the entries of its bytes, which keeps
// the key schedule to a few lookups per subkey.
template <unsigned Width, std::size_t N>
constexpr std::array<std::array<std::uint64_t, 256>, Width / 8> makeByteLookups(
    const std::array<std::uint8_t, N>& table) {
    std::array<std::array<std::uint64_t, 256>, Width / 8> lookups{};
    for (unsigned byte = 0; byte < Width / 8; ++byte) {
        for (unsigned value = 0; value < 256; ++value) {
            const std::uint64_t input = std::uint64_t{value} << (Width - 8 - 8 * byte);
            lookups[byte][value] = permuteBits(input, Width, table);
        }
    }
    return lookups;
}

inline constexpr auto kPc1Lookups = makeByteLookups<64>(kPc1);

// A 48-bit subkey (PC-2's output) as the two words the rounds XOR: the 6-bit
// groups of S-boxes 1, 3, 5, 7 in the first word, those of 2, 4, 6, 8 in the
// second, one group in the low bits of each byte. Returned as first << 32 |
// second.
constexpr std::uint64_t packSubkey(std::uint64_t k) {
    std::uint64_t group[8] = {};
    for (int g = 0; g < 8; ++g) {
        group[g] = (k >> (42 - 6 * g)) & 0x3F;
    }
    const std::uint64_t first = (group[0] << 24) | (group[2] << 16) | (group[4] << 8) | group[6];
    const std::uint64_t second = (group[1] << 24) | (group[3] << 16) | (group[5] << 8) | group[7];
    return (first << 32) | second;
}

// PC-2 followed by the packing, as one lookup per 7-bit piece of the C and D
// registers (28 bits each; PC-2 takes its first 24 bits from C and the rest
// from D): entries 0 to 3 are C's pieces from the top, 4 to 7 D's. Packing
// only moves bits, so the packed subkey is the OR of the eight entries.
constexpr std::array<std::array<std::uint64_t, 128>, 8> makeSubkeyLookups() {
    std::array<std::array<std::uint64_t, 128>, 8> lookups{};
    for (unsigned piece = 0; piece < 8; ++piece) {
        for (unsigned value = 0; value < 128; ++value) {
            // C sits above D in the 56-bit register PC-2 reads.
            const std::uint64_t input = std::uint64_t{value} << (49 - 7 * piece);
            lookups[piece][value] = packSubkey(permuteBits(input, 56, kPc2));
        }
    }
    return lookups;
}

inline constexpr auto kSubkeyLookups = makeSubkeyLookups();

}  // namespace util
}  // namespace qk

#endif
