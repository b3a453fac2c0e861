// DP contact slots: reset (answer to reset) and the T=1 block exchange whose
// information field is the card's APDU. The reader refuses a malformed block
// (length, LRC) itself; the card, as ISO/IEC 7816-3 has it, carries out an
// I-block only when its send-sequence bit is the one it expects next, answers
// any other with an R-block naming that number, and numbers from 0 again on
// S(RESYNCH).

#include "DpCommands.h"

namespace qkemu {
namespace {

// T=1 block: NAD, PCB, LEN, INF, LRC.
constexpr size_t kBlockHeader = 3;
constexpr size_t kBlockOverhead = 4;
constexpr size_t kMaxInf = 254;
constexpr uint8_t kPcbRBlockOrSBlock = 0x80;  // set for R- and S-blocks
constexpr uint8_t kPcbTypeMask = 0xC0;
constexpr uint8_t kPcbSBlock = 0xC0;
constexpr uint8_t kPcbSequence = 0x40;  // N(S) of an I-block
constexpr uint8_t kPcbMore = 0x20;      // chaining, which this reader does not do
constexpr uint8_t kPcbRBlock = 0x80;
constexpr uint8_t kPcbRSequence = 0x10;       // N(R): the I-block the card expects next
constexpr uint8_t kPcbROtherError = 0x02;     // not taken for a reason other than its LRC
constexpr uint8_t kPcbSResponse = 0x20;       // S-block response to the request of that kind
constexpr uint8_t kPcbResynchRequest = 0xC0;  // S(RESYNCH request)
constexpr uint8_t kPcbIfsRequest = 0xC1;      // S(IFS request), INF the host's IFSD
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

// A block from the card to the host: NAD, PCB, LEN, INF, LRC.
Bytes cardBlock(uint8_t hostNad, uint8_t pcb, const uint8_t* inf, size_t len) {
    Bytes block = {swapNad(hostNad), pcb, static_cast<uint8_t>(len)};
    block.insert(block.end(), inf, inf + len);
    block.push_back(lrcOf(block.data(), block.size()));
    return block;
}

// The card's numbering restarts at 0 both ways.
void restartNumbering(DpContext& ctx, size_t slot) {
    ctx.runtime.expectedSequence[slot] = 0x00;
    ctx.runtime.cardSequence[slot] = 0x00;
}

// The S-blocks a host may send: RESYNCH, and IFS, which the card accepts
// as offered; the others are the card's to send or not for this reader.
DpReply sBlock(DpContext& ctx, size_t slot, const uint8_t* block, size_t len) {
    const uint8_t nad = block[0];
    const uint8_t pcb = block[1];
    const uint8_t* inf = block + kBlockHeader;
    if (pcb == kPcbResynchRequest && len == 0) {
        restartNumbering(ctx, slot);
        return dpOk(cardBlock(nad, kPcbResynchRequest | kPcbSResponse, inf, 0));
    }
    if (pcb == kPcbIfsRequest && len == 1) {
        return dpOk(cardBlock(nad, kPcbIfsRequest | kPcbSResponse, inf, 1));
    }
    return dpFail(dpstatus::kBlockError);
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
    restartNumbering(ctx, static_cast<size_t>(slot));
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
    const size_t n = static_cast<size_t>(slot);
    const uint8_t* block = data.data() + kDpPrefix;
    const size_t blockSize = data.size() - kDpPrefix;
    const uint8_t nad = block[0];
    const uint8_t pcb = block[1];
    const size_t len = block[2];
    if (len + kBlockOverhead != blockSize || lrcOf(block, blockSize - 1) != block[blockSize - 1]) {
        return dpFail(dpstatus::kBlockError);
    }
    CpuCard* card = ctx.state.contactSlots[n].get();
    if (!card) {
        return dpFail(dpstatus::kNoCard);
    }
    if (!card->powered()) {
        return dpFail(dpstatus::kCardNotPowered);
    }
    if ((pcb & kPcbTypeMask) == kPcbSBlock) {
        return sBlock(ctx, n, block, len);
    }
    // The reader neither chains nor asks the card to send a block again.
    if ((pcb & (kPcbRBlockOrSBlock | kPcbMore)) != 0) {
        return dpFail(dpstatus::kBlockError);
    }
    uint8_t& expected = ctx.runtime.expectedSequence[n];
    if ((pcb & kPcbSequence) != expected) {
        // Not the block the card waits for: it is not carried out, and the
        // card asks for the one it expects.
        if (ctx.state.dpBlockErrorByStatus) {
            return dpFail(dpstatus::kBlockError);
        }
        const uint8_t ask = kPcbRBlock | kPcbROtherError | (expected ? kPcbRSequence : 0x00);
        return dpOk(cardBlock(nad, ask, nullptr, 0));
    }
    const Bytes apdu(block + kBlockHeader, block + kBlockHeader + len);
    if (apdu.size() < kMinApdu) {
        return dpFail(dpstatus::kBlockError);
    }
    // The card has taken the block: whatever becomes of its answer on the
    // way to the host, it waits for the next number now.
    expected ^= kPcbSequence;
    const Bytes response = card->transmit(apdu);
    if (response.size() < 2) {
        return dpFail(dpstatus::kCardMute);
    }
    if (response.size() > kMaxInf) {
        // The answer would need chaining. The command was carried out, so
        // this is not the status of a block the card refused, which a host
        // may send again.
        return dpFail(dpstatus::kBadLength);
    }
    uint8_t& cardSequence = ctx.runtime.cardSequence[n];
    Bytes answer = cardBlock(nad, cardSequence, response.data(), response.size());
    cardSequence ^= kPcbSequence;
    return dpOk(std::move(answer));
}

}  // namespace qkemu
