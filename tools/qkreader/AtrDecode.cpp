#include "AtrDecode.h"

#include <algorithm>

#include "util/Bytes.h"

namespace qktool {

namespace {

constexpr int kDirect = 0x3B;
constexpr int kInverse = 0x3F;
constexpr int kTaBit = 0x10;
constexpr int kTbBit = 0x20;
constexpr int kTcBit = 0x40;
constexpr int kTdBit = 0x80;
constexpr int kDefaultFi = 372;
constexpr int kDefaultDi = 1;
constexpr int kDefaultFMaxKhz = 5000;

// Clock rate conversion Fi and the largest clock frequency, by FI (the
// high nibble of TA1); 0 marks a reserved value.
constexpr int kFi[16] = {372, 372, 558, 744,  1116, 1488, 1860, 0,
                         0,   512, 768, 1024, 1536, 2048, 0,    0};
constexpr int kFMaxKhz[16] = {4000, 5000, 6000, 8000,  12000, 16000, 20000, 0,
                              0,    5000, 7500, 10000, 15000, 20000, 0,     0};
// Baud rate adjustment Di by DI (the low nibble of TA1).
constexpr int kDi[16] = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

}  // namespace

AtrInfo decodeAtr(const Bytes& atr) {
    AtrInfo info;
    info.fi = kDefaultFi;
    info.di = kDefaultDi;
    info.fMaxKhz = kDefaultFMaxKhz;
    if (atr.empty()) {
        info.problem = "the answer is empty";
        return info;
    }
    info.ts = atr[0];
    if (info.ts != kDirect && info.ts != kInverse) {
        info.problem = "TS is neither 3B (direct convention) nor 3F (inverse)";
        return info;
    }
    info.convention = info.ts == kDirect ? "direct" : "inverse";
    if (atr.size() < 2) {
        info.problem = "the answer ends before T0";
        return info;
    }
    info.t0 = atr[1];
    size_t at = 2;
    int presence = info.t0;
    int protocol = -1;
    for (int index = 1;; ++index) {
        AtrGroup group;
        group.index = index;
        // The first two groups hold the global bytes (TC2 aside, which only
        // T=0 reads); from the third on a group serves the T of the TD
        // before it.
        group.protocol = index <= 2 ? -1 : protocol;
        int* const fields[] = {&group.ta, &group.tb, &group.tc, &group.td};
        const int bits[] = {kTaBit, kTbBit, kTcBit, kTdBit};
        for (int i = 0; i < 4; ++i) {
            if ((presence & bits[i]) == 0) {
                continue;
            }
            if (at >= atr.size()) {
                info.groups.push_back(group);
                info.problem = "the answer ends inside interface group " + std::to_string(index);
                return info;
            }
            *fields[i] = atr[at++];
        }
        info.groups.push_back(group);
        if (group.td < 0) {
            break;
        }
        protocol = group.td & 0x0F;
        if (std::find(info.protocols.begin(), info.protocols.end(), protocol) ==
                info.protocols.end() &&
            protocol != 15) {  // T=15 names global bytes, not a protocol
            info.protocols.push_back(protocol);
        }
        info.tckNeeded = info.tckNeeded || protocol != 0;
        presence = group.td;
    }
    if (info.protocols.empty()) {
        info.protocols.push_back(0);
    }
    const AtrGroup& first = info.groups.front();
    if (first.ta >= 0) {
        info.fi = kFi[first.ta >> 4];
        info.fMaxKhz = kFMaxKhz[first.ta >> 4];
        info.di = kDi[first.ta & 0x0F];
    }
    const size_t historical = static_cast<size_t>(info.t0 & 0x0F);
    if (atr.size() - at < historical) {
        info.historical.assign(atr.begin() + static_cast<long>(at), atr.end());
        info.problem = "the answer ends inside the historical bytes (" +
                       std::to_string(historical) + " announced, " +
                       std::to_string(atr.size() - at) + " there)";
        return info;
    }
    info.historical.assign(atr.begin() + static_cast<long>(at),
                           atr.begin() + static_cast<long>(at + historical));
    at += historical;
    if (info.tckNeeded) {
        if (at >= atr.size()) {
            info.problem = "TCK is missing";
            return info;
        }
        info.tck = atr[at++];
        // T0 up to and including TCK XOR to zero.
        info.tckOk = qk::util::xorOf(atr.data() + 1, at - 1) == 0;
    }
    if (at != atr.size()) {
        info.problem = std::to_string(atr.size() - at) + " bytes follow the end of the answer";
        return info;
    }
    info.complete = true;
    return info;
}

}  // namespace qktool
