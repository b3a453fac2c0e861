#ifndef QK_PROTOCOL_PROTOCOLQKDP_H
#define QK_PROTOCOL_PROTOCOLQKDP_H

#include <bitset>
#include <cstddef>
#include <vector>

#include "protocol/DpFrame.h"
#include "protocol/Protocol.h"

namespace qk {
namespace reader {
namespace protocol {

// The framing protocol of the DP readers: one frame each way, cut into
// 254-byte units over USB, and the T=1 send-sequence bit of the SAM
// pass-through command kept across exchanges.
class ProtocolQKDP : public Protocol {
  public:
    ProtocolQKDP() = default;
    ~ProtocolQKDP() override = default;

    int execute(command::Command& cmd, protocol::Transport& transport) override;
    int deviceGeneration() override;
    int frameOverhead() override;
    int mapStatus(int status) override;

    // The send-sequence bit the next pass-through I-block to the card at
    // target byte `slot` carries: 0x00 or 0x40.
    unsigned char blockToggle(unsigned char slot) const {
        return sequenceSet_[slot] ? dp::kSendSequenceBit : 0x00;
    }

  private:
    int exchange(command::Command& cmd, protocol::Transport& transport);
    int exchangeUsb(const std::vector<unsigned char>& request, unsigned int cmd,
                    protocol::Transport& transport, std::vector<unsigned char>& reply);
    int exchangeSerial(const std::vector<unsigned char>& request, unsigned int cmd,
                       protocol::Transport& transport, std::vector<unsigned char>& reply);
    void discardAbandonedReply(protocol::Transport& transport, bool usb, int waitMs);

    // Moves the card's numbering as an exchange the reader answered with
    // status 0 says: only a block the card took counts, and its answer to
    // S(RESYNCH) puts both sides back at 0.
    void followNumbering(unsigned char slot, dp::Numbering step) {
        if (step == dp::Numbering::kAdvance) {
            sequenceSet_.flip(slot);
        } else if (step == dp::Numbering::kRestart) {
            sequenceSet_.reset(slot);
        }
    }

    // One send-sequence bit per card, by the target byte that opens the
    // command data: each card numbers its blocks from its own last reset
    // or resynchronisation.
    std::bitset<256> sequenceSet_;
    // What may still come of a reply given up on: USB units or serial bytes.
    // DP frames carry no sequence number, so anything left of it would be
    // taken for the answer to the next request.
    size_t abandonedRest_ = 0;
    bool lateReplyPossible_ = false;
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
