#ifndef QK_UTIL_MIFARELAYOUT_H
#define QK_UTIL_MIFARELAYOUT_H

#include <cstddef>
#include <vector>

namespace qk {
namespace util {

// The two keys of a sector.
constexpr unsigned char kKeyA = 0;
constexpr unsigned char kKeyB = 1;

// Mifare Classic 4K: sectors 0 to 31 of 4 blocks, sectors 32 to 39 of 16.
constexpr unsigned int kSmallSectors = 32;
constexpr unsigned int kSectors = 40;
constexpr unsigned int kBlocksPerSmallSector = 4;
constexpr unsigned int kBlocksPerLargeSector = 16;
constexpr std::size_t kBlockBytes = 16;

// Whether absolute block `block` is its sector's trailer (the keys and access
// bits): the last block of a small sector, or of a large one from the first
// large sector on. Holds for 1K cards, which have small sectors only.
constexpr bool isSectorTrailer(unsigned int block) {
    constexpr unsigned int firstLargeBlock = kSmallSectors * kBlocksPerSmallSector;
    return block < firstLargeBlock ? block % kBlocksPerSmallSector == kBlocksPerSmallSector - 1
                                   : block % kBlocksPerLargeSector == kBlocksPerLargeSector - 1;
}

// The sector that absolute block `block` belongs to (1K and 4K layouts).
constexpr unsigned int sectorOfBlock(unsigned int block) {
    constexpr unsigned int firstLargeBlock = kSmallSectors * kBlocksPerSmallSector;
    return block < firstLargeBlock
               ? block / kBlocksPerSmallSector
               : kSmallSectors + (block - firstLargeBlock) / kBlocksPerLargeSector;
}

// Whether the access bits of a 16-byte sector trailer (bytes 6 to 8) are
// consistent: each condition bit is stored once plain and once inverted.
// A card blocks a sector for good when a trailer breaks the rule, so a
// trailer is checked before it is written.
constexpr bool trailerAccessBitsConsistent(const unsigned char* trailer) {
    const unsigned int b6 = trailer[6];
    const unsigned int b7 = trailer[7];
    const unsigned int b8 = trailer[8];
    const unsigned int c1 = b7 >> 4;
    const unsigned int c2 = b8 & 0x0F;
    const unsigned int c3 = b8 >> 4;
    return (b6 & 0x0F) == (~c1 & 0x0F) && (b6 >> 4) == (~c2 & 0x0F) && (b7 & 0x0F) == (~c3 & 0x0F);
}

// The absolute number of the first block of `sector`, or -19 past the last
// sector.
int firstBlockOfSector(unsigned int sector);

// The 16-byte value block for `value` stored in `block`: the value, its
// complement, the value again, then the address byte, its complement, and
// both once more.
std::vector<unsigned char> valueBlock(unsigned int block, unsigned int value);

// Checks the value format of `data` (16 bytes) read from `block`, the address
// byte included; on success stores the value.
bool decodeValueBlock(unsigned int block, const std::vector<unsigned char>& data,
                      unsigned int& value);

}  // namespace util
}  // namespace qk

#endif
