#ifndef QK_PROTOCOL_T1BLOCK_H
#define QK_PROTOCOL_T1BLOCK_H

// ISO/IEC 7816-3 T=1 blocks as a DP reader passes them between host and
// card: NAD, PCB, LEN, INF, LRC. What the block type and its numbers say,
// as pure functions of the bytes, for the protocol that numbers the host's
// blocks and for the reader that recovers when the card disagrees.

#include <cstddef>

namespace qk {
namespace protocol {
namespace t1 {

constexpr size_t kNadOffset = 0;
constexpr size_t kPcbOffset = 1;
constexpr size_t kPrologue = 3;  // NAD, PCB, LEN
constexpr size_t kEpilogue = 1;  // LRC

// PCB: bit 8 clear for an I-block; 10 for an R-block, 11 for an S-block.
constexpr unsigned char kTypeMask = 0xC0;
constexpr unsigned char kRBlock = 0x80;
constexpr unsigned char kNonInformation = 0x80;
constexpr unsigned char kSendSequence = 0x40;     // N(S) of an I-block
constexpr unsigned char kMoreData = 0x20;         // M: the I-block is chained
constexpr unsigned char kReceiveSequence = 0x10;  // N(R) of an R-block
// S(RESYNCH): both sides number their I-blocks from 0 again.
constexpr unsigned char kResynchRequest = 0xC0;
constexpr unsigned char kResynchResponse = 0xE0;

constexpr bool isInformation(unsigned char pcb) {
    return (pcb & kNonInformation) == 0;
}
constexpr bool isRBlock(unsigned char pcb) {
    return (pcb & kTypeMask) == kRBlock;
}

// The PCB of a block of `size` bytes, or 0xFF (an S-block of no defined
// kind) when the block is too short to have one.
constexpr unsigned char pcbOf(const unsigned char* block, size_t size) {
    return size > kPcbOffset ? block[kPcbOffset] : 0xFF;
}

// Whether the card's answer with PCB `replyPcb` to an I-block with PCB
// `sentPcb` says the card did not take that block. An R-block answers a chained
// I-block it took with the next number; any other R-block asks for the
// block the card still expects, so the one sent was not executed.
constexpr bool rejects(unsigned char sentPcb, unsigned char replyPcb) {
    if (!isRBlock(replyPcb)) {
        return false;
    }
    const bool chained = (sentPcb & kMoreData) != 0;
    const bool nextAsked = ((replyPcb & kReceiveSequence) != 0) != ((sentPcb & kSendSequence) != 0);
    return !(chained && nextAsked);
}

}  // namespace t1
}  // namespace protocol
}  // namespace qk

#endif
