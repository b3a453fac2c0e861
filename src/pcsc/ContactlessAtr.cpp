#include "pcsc/ContactlessAtr.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "util/Bytes.h"

namespace qk {
namespace pcsc {

namespace {

constexpr unsigned char kTs = 0x3B;
// T0: TD1 follows, then the count of historical bytes.
constexpr unsigned char kT0Td1 = 0x80;
// TD1: TD2 follows; protocol T=0 in its low half.
constexpr unsigned char kTd1 = 0x80;
// TD2: protocol T=1, no more interface bytes.
constexpr unsigned char kTd2 = 0x01;
constexpr size_t kMostHistorical = 15;
// Where the historical bytes start in the ATRs built here: TS T0 TD1 TD2.
constexpr size_t kHistoricalAt = 4;

// SAK bits: Mifare Classic (bit 4) and its 4K (bit 5) form.
constexpr uint8_t kSakClassic = 0x08;
constexpr uint8_t kSakMini = 0x09;
constexpr uint8_t kSak4K = 0x18;

// The storage-card historical bytes: category 80, the application
// identifier tag 4F of 12 bytes, PC/SC's registered identifier, the
// standard byte, the card name, four bytes kept for future use.
constexpr unsigned char kRid[] = {0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr unsigned char kStandard14443APart3 = 0x03;

// The card names of the PC/SC registry.
constexpr uint16_t kNameMifare1K = 0x0001;
constexpr uint16_t kNameMifare4K = 0x0002;
constexpr uint16_t kNameMifareMini = 0x0026;

// T0 of an ATS announces TA, TB and TC by bits 4, 5 and 6.
constexpr unsigned char kAtsTa = 0x10;
constexpr unsigned char kAtsTb = 0x20;
constexpr unsigned char kAtsTc = 0x40;

Bytes withHistorical(const Bytes& historical) {
    Bytes atr = {kTs, static_cast<unsigned char>(kT0Td1 | historical.size()), kTd1, kTd2};
    atr.insert(atr.end(), historical.begin(), historical.end());
    // TCK: every byte from T0 on XORs to zero.
    atr.push_back(util::xorOf(atr.data() + 1, atr.size() - 1));
    return atr;
}

}  // namespace

StorageCard storageCardOf(uint8_t sak) {
    if (sak == kSakMini) {
        return StorageCard::kMifareMini;
    }
    if (sak == kSak4K) {
        return StorageCard::kMifare4K;
    }
    return sak == kSakClassic ? StorageCard::kMifare1K : StorageCard::kNone;
}

unsigned int blocksOf(StorageCard card) {
    switch (card) {
        case StorageCard::kMifare1K:
            return 64;
        case StorageCard::kMifare4K:
            return 256;
        case StorageCard::kMifareMini:
            return 20;
        default:
            return 0;
    }
}

Bytes storageCardAtr(StorageCard card) {
    const uint16_t name = card == StorageCard::kMifare4K     ? kNameMifare4K
                          : card == StorageCard::kMifareMini ? kNameMifareMini
                                                             : kNameMifare1K;
    Bytes historical = {0x80, 0x4F, 0x0C};
    historical.insert(historical.end(), std::begin(kRid), std::end(kRid));
    historical.push_back(kStandard14443APart3);
    util::appendBe16(historical, name);
    historical.insert(historical.end(), 4, 0x00);
    return withHistorical(historical);
}

Bytes historicalBytesOfAts(const Bytes& ats) {
    // TL counts itself; an ATS of TL alone has no T0.
    if (ats.size() < 2) {
        return Bytes();
    }
    const size_t length = ats[0] < ats.size() ? ats[0] : ats.size();
    const unsigned char t0 = ats[1];
    size_t at = 2;
    at += (t0 & kAtsTa) ? 1 : 0;
    at += (t0 & kAtsTb) ? 1 : 0;
    at += (t0 & kAtsTc) ? 1 : 0;
    if (at >= length) {
        return Bytes();
    }
    const size_t count = length - at < kMostHistorical ? length - at : kMostHistorical;
    return Bytes(ats.begin() + static_cast<long>(at), ats.begin() + static_cast<long>(at + count));
}

Bytes isoDepAtr(const Bytes& ats) {
    return withHistorical(historicalBytesOfAts(ats));
}

Bytes typeBAtr(const Bytes& atqb, uint8_t attribFirst) {
    // ATQB: 50, PUPI (4), application data (4), protocol info (3).
    constexpr size_t kApplicationAt = 5;
    constexpr size_t kAtqbLength = 12;
    Bytes historical(kAtqbLength - kApplicationAt + 1, 0x00);
    if (atqb.size() >= kAtqbLength) {
        std::copy(atqb.begin() + kApplicationAt, atqb.begin() + kAtqbLength, historical.begin());
    }
    historical.back() = attribFirst;
    return withHistorical(historical);
}

Bytes historicalBytesOfAtr(const Bytes& atr) {
    if (atr.size() < kHistoricalAt + 1) {
        return Bytes();
    }
    const size_t count = atr[1] & 0x0F;
    if (atr.size() < kHistoricalAt + count) {
        return Bytes();
    }
    return Bytes(atr.begin() + kHistoricalAt,
                 atr.begin() + static_cast<long>(kHistoricalAt + count));
}

}  // namespace pcsc
}  // namespace qk
