// DP contact slots: reset (answer to reset) and the T=1 block exchange whose
// information field is the card's APDU. The reader checks each host I-block
// (length, LRC, send-sequence bit against the bit it expects next) and
// answers with an I-block of its own numbering.

#include "DpCommands.h"

namespace qkemu {
namespace {

// T=1 block: NAD, PCB, LEN, INF, LRC.
constexpr size_t kBlockHeader = 3;
constexpr size_t kBlockOverhead = 4;
constexpr size_t kMaxInf = 254;
constexpr uint8_t kPcbRBlockOrSBlock = 0x80;  // set for R- and S-blocks
constexpr uint8_t kPcbSequence = 0x40;        // N(S) of an I-block
constexpr uint8_t kPcbMore = 0x20;            // chaining, which this reader does not do
constexpr size_t kMinApdu = 4;

uint8_t lrcOf(const uint8_t* bytes, size_t n) {
    uint8_t lrc = 0;
    for (size_t i = 0; i < n; ++i) {
        lrc ^= bytes[i];
    }
    return lrc;
}

// The slot a target byte 0x20 | n names, or -1.
int slotOf(uint8_t target) {
    const int slot = target - kTargetSlot;
    return slot >= 0 && slot < kDpSlots ? slot : -1;
}

// The NAD of an answer names the addresses the other way round.
uint8_t swapNad(uint8_t nad) {
    return static_cast<uint8_t>((nad << 4) | (nad >> 4));
}

}  // namespace

DpReply dpResetSlot(DpContext& ctx, const Bytes& data) {
    // 0x20 | n, 00 00 00 00
    if (data.size() < kDpPrefix) {
        return dpFail(dpstatus::kBadLength);
    }
    const int slot = slotOf(data[0]);
    if (slot < 0) {
        return dpFail(dpstatus::kBadParameter);
    }
    CpuCard* card = ctx.state.contactSlots[static_cast<size_t>(slot)].get();
    if (!card) {
        return dpFail(dpstatus::kNoCard);
    }
    const Bytes& atr = card->powerOn();
    if (atr.empty()) {
        return dpFail(dpstatus::kCardMute);
    }
    // A reset card starts its block numbering afresh, both ways.
    ctx.runtime.expectedSequence[static_cast<size_t>(slot)] = 0x00;
    ctx.runtime.cardSequence[static_cast<size_t>(slot)] = 0x00;
    return dpOk(atr);
}

DpReply dpBlockExchange(DpContext& ctx, const Bytes& data) {
    // 0x20 | n, 00 00 00 00, then the block
    if (data.size() < kDpPrefix + kBlockOverhead) {
        return dpFail(dpstatus::kBadLength);
    }
    const int slot = slotOf(data[0]);
    if (slot < 0) {
        return dpFail(dpstatus::kBadParameter);
    }
    const uint8_t* block = data.data() + kDpPrefix;
    const size_t blockSize = data.size() - kDpPrefix;
    const uint8_t nad = block[0];
    const uint8_t pcb = block[1];
    const size_t len = block[2];
    if (len + kBlockOverhead != blockSize || lrcOf(block, blockSize - 1) != block[blockSize - 1]) {
        return dpFail(dpstatus::kBlockError);
    }
    if ((pcb & (kPcbRBlockOrSBlock | kPcbMore)) != 0 ||
        (pcb & kPcbSequence) != ctx.runtime.expectedSequence[static_cast<size_t>(slot)]) {
        return dpFail(dpstatus::kBlockError);
    }

    CpuCard* card = ctx.state.contactSlots[static_cast<size_t>(slot)].get();
    if (!card) {
        return dpFail(dpstatus::kNoCard);
    }
    if (!card->powered()) {
        return dpFail(dpstatus::kCardNotPowered);
    }
    const Bytes apdu(block + kBlockHeader, block + kBlockHeader + len);
    if (apdu.size() < kMinApdu) {
        return dpFail(dpstatus::kBlockError);
    }
    const Bytes response = card->transmit(apdu);
    if (response.size() < 2) {
        return dpFail(dpstatus::kCardMute);
    }
    if (response.size() > kMaxInf) {
        return dpFail(dpstatus::kBlockError);  // would need chaining
    }

    uint8_t& cardSequence = ctx.runtime.cardSequence[static_cast<size_t>(slot)];
    Bytes answer;
    answer.push_back(swapNad(nad));
    answer.push_back(cardSequence);
    answer.push_back(static_cast<uint8_t>(response.size()));
    answer.insert(answer.end(), response.begin(), response.end());
    answer.push_back(lrcOf(answer.data(), answer.size()));
    cardSequence ^= kPcbSequence;

    DpReply reply = dpOk(std::move(answer));
    reply.acceptedBlock = true;
    reply.blockSlot = static_cast<size_t>(slot);
    return reply;
}

}  // namespace qkemu
