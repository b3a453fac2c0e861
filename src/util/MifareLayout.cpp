/*
 * Converts sector numbers to absolute block numbers, and encodes and decodes the 16-byte value
 * block of Mifare Classic cards. The encoder and the decoder rely on the same byte layout and
 * helpers, so a change to one must be matched in the other.
 */
#include "util/MifareLayout.h"

#include "util/ErrorCodes.h"

namespace qk {
namespace util {

namespace {

unsigned char low(unsigned int value) {
    return static_cast<unsigned char>(value);
}

unsigned char complement(unsigned char byte) {
    // The operand of ~ is promoted to int, so ~0x05 is 0xFFFFFFFA; without the cast back to 0xFA
    // no comparison with a stored byte would match.
    return static_cast<unsigned char>(~byte);
}

}  // namespace

int firstBlockOfSector(unsigned int sector) {
    if (sector >= kSectors) {
        return kBadSector;
    }
    if (sector < kSmallSectors) {
        return static_cast<int>(sector * kBlocksPerSmallSector);
    }
    // The large sectors follow the 128 blocks of the small ones.
    const unsigned int smallSectorBlocks = kSmallSectors * kBlocksPerSmallSector;
    // Sector 33 gives 128 + (33 - 32) * 16 = 144.
    return static_cast<int>(smallSectorBlocks + (sector - kSmallSectors) * kBlocksPerLargeSector);
}

std::vector<unsigned char> valueBlock(unsigned int block, unsigned int value) {
    // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
    const unsigned char v0 = low(value);
    const unsigned char v1 = low(value >> 8);
    const unsigned char v2 = low(value >> 16);
    const unsigned char v3 = low(value >> 24);
    const unsigned char address = low(block);
    return {
        v0, v1, v2, v3, complement(v0), complement(v1),      complement(v2), complement(v3),
        v0, v1, v2, v3, address,        complement(address), address,        complement(address),
    };
}

bool decodeValueBlock(unsigned int block, const std::vector<unsigned char>& d,
                      unsigned int& value) {
    if (d.size() != kBlockBytes) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (d[i] != d[i + 8] || d[i] != complement(d[i + 4])) {
            return false;
        }
    }
    // The address byte names the block the value belongs to.
    if (d[12] != d[14] || d[12] != low(block) || d[13] != d[15] || d[12] != complement(d[13])) {
        return false;
    }
    // Assigned only after both checks pass, so a refused block leaves the caller's variable as it
    // was.
    value = static_cast<unsigned int>(d[0]) | static_cast<unsigned int>(d[1]) << 8 |
            static_cast<unsigned int>(d[2]) << 16 | static_cast<unsigned int>(d[3]) << 24;
    return true;
}

}  // namespace util
}  // namespace qk
