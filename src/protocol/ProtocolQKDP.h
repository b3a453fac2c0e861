#ifndef QK_PROTOCOL_PROTOCOLQKDP_H
#define QK_PROTOCOL_PROTOCOLQKDP_H

#include <bitset>
#include <cstddef>
#include <vector>

#include "protocol/Protocol.h"
#include "protocol/ReplyStream.h"
#include "protocol/dp/DpFrame.h"

namespace qk {
namespace protocol {

// The framing protocol of the DP readers: one frame each way, cut into
// 254-byte units where reports carry the data (USB), and the T=1 send-sequence bit of the SAM
// pass-through command kept across exchanges.
class ProtocolQKDP : public Protocol {
  public:
    ProtocolQKDP();
    ~ProtocolQKDP() override = default;
    // The reply stream asks this object whether a frame is its known answer.
    ProtocolQKDP(const ProtocolQKDP&) = delete;
    ProtocolQKDP& operator=(const ProtocolQKDP&) = delete;

    int execute(reader::command::Command& cmd, protocol::Transport& transport) override;
    const Generation& generation() const override;
    int frameOverhead() override;
    int mapStatus(int status) override;
    void lineOpened() override;

    // The send-sequence bit the next pass-through I-block to the card at
    // target byte `slot` carries: 0x00 or 0x40.
    unsigned char blockToggle(unsigned char slot) const {
        return sequenceSet_[slot] ? dp::kSendSequenceBit : 0x00;
    }

  private:
    using Bytes = std::vector<unsigned char>;

    int exchange(reader::command::Command& cmd, protocol::Transport& transport);
    // Writes the request (in units, where `cut` has them) and counts it as
    // owed a reply.
    int sendRequest(const Bytes& request, unsigned int cmd, const FrameCut& cut,
                    protocol::Transport& transport);
    // After a lost reply or input that did not parse: the version read's
    // known answer must come back before anything else is taken.
    int proveInStep(const FrameCut& cut, protocol::Transport& transport);
    // Keeps a version read's answer as the known one, where it is the same
    // every time.
    void learnProbe(unsigned int code, const Bytes& data, const Bytes& answer, const FrameCut& cut);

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
    ReplyStream stream_;
    Bytes reply_;
    // The version read as last answered: the one reply known in advance,
    // sent to prove the line in step once a reply was lost.
    unsigned int probeCode_ = 0;
    Bytes probeData_;
    Bytes probeAnswer_;  // the reply frame as it comes off this transport
};

}  // namespace protocol
}  // namespace qk

#endif
