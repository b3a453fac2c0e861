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

    // Whether the next exchange may take the first reply that comes: false
    // after a failed exchange, until an exchange with a known answer has
    // shown where the line stands.
    bool lineTrusted() const { return lineTrusted_; }

  private:
    using Bytes = std::vector<unsigned char>;

    int exchange(command::Command& cmd, protocol::Transport& transport);
    int writeRequest(const Bytes& request, unsigned int cmd, bool usb,
                     protocol::Transport& transport);
    // `hunt`: bytes (serial) or units (USB) that start no frame are passed
    // over while time is left, rather than failing the exchange.
    int readReply(unsigned int cmd, bool usb, int waitMs, protocol::Transport& transport,
                  Bytes& reply, bool hunt);
    int readUsbReply(unsigned int cmd, int waitMs, protocol::Transport& transport, Bytes& reply,
                     bool hunt);
    int readSerialReply(unsigned int cmd, int waitMs, protocol::Transport& transport, Bytes& reply,
                        bool hunt);
    int resynchronise(bool usb, protocol::Transport& transport);
    int awaitKnownAnswer(bool usb, int waitMs, protocol::Transport& transport);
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

    // After a failed exchange a reply may still be on its way, and nothing
    // in a DP frame tells whose it is. The next exchange first sends a
    // request whose whole reply frame is known (the version read, as last
    // answered on a trusted line), discards everything up to that frame,
    // and only then sends its own request.
    // A fresh reader does not know what its line carries either.
    bool lineTrusted_ = false;
    unsigned int probeCode_ = 0;
    Bytes probeData_;
    Bytes probeAnswer_;  // the reply frame as it comes off this transport
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
