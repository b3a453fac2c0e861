#ifndef QK_PCSC_CONTACTLESSATR_H
#define QK_PCSC_CONTACTLESSATR_H

// The ATR a PC/SC contactless reader makes up for a card in its field, built
// from what the card gave at activation. Pure functions of bytes.

#include <cstdint>
#include <vector>

namespace qk {
namespace pcsc {

using Bytes = std::vector<unsigned char>;

// The storage cards the field slot serves with the memory pseudo-APDUs.
enum class StorageCard { kNone, kMifare1K, kMifare4K, kMifareMini };

// What the SAK of a type A card without an ATS says it is.
StorageCard storageCardOf(uint8_t sak);
// Blocks of a storage card (0 for kNone).
unsigned int blocksOf(StorageCard card);

// 3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00 TCK, with SS 03
// (ISO 14443 A part 3) and NN NN the card name.
Bytes storageCardAtr(StorageCard card);
// 3B 8n 80 01 (historical bytes of the ATS) TCK.
Bytes isoDepAtr(const Bytes& ats);
// 3B 88 80 01, the ATQB's application data (4 bytes) and protocol info (3),
// the ATTRIB answer's MBLI and CID byte, TCK.
Bytes typeBAtr(const Bytes& atqb, uint8_t attribFirst);
// The historical bytes of an ATS (after TL, T0 and the interface bytes T0 announces).
Bytes historicalBytesOfAts(const Bytes& ats);
// The historical bytes of an ATR built above.
Bytes historicalBytesOfAtr(const Bytes& atr);

}  // namespace pcsc
}  // namespace qk

#endif
