#ifndef QK_PROTOCOL_PROTOCOLQKRP_H
#define QK_PROTOCOL_PROTOCOLQKRP_H

#include <algorithm>
#include <vector>

#include "protocol/Protocol.h"
#include "protocol/ReplyStream.h"
#include "protocol/rp/RpFrame.h"

namespace qk {
namespace protocol {

// The framing protocol of the RP readers: one numbered request frame, one
// reply frame, and optionally a triple-DES envelope under a session key
// that the device hands out for each Command.
class ProtocolQKRP : public Protocol {
  public:
    using Bytes = std::vector<unsigned char>;

    ProtocolQKRP();
    ~ProtocolQKRP() override = default;
    // The reply stream asks this object whether a frame is its known answer.
    ProtocolQKRP(const ProtocolQKRP&) = delete;
    ProtocolQKRP& operator=(const ProtocolQKRP&) = delete;

    int execute(reader::command::Command& cmd, protocol::Transport& transport) override;
    const Generation& generation() const override { return kRp; }
    int frameOverhead() override;
    int mapStatus(int status) override;
    void lineOpened() override;

    // 0: plain frames; any other value: every Command travels enveloped.
    unsigned char transferMode() const { return transferMode_; }
    void setTransferMode(unsigned char mode) { transferMode_ = mode; }
    // Nonzero: a reply must echo the request's sequence byte. The protocol
    // keeps it, as only its framing reads it; the reader sets it at each open
    // from what the device announced, and again once the handshake answered.
    unsigned char sequenceCheck() const { return sequenceCheck_; }
    void setSequenceCheck(unsigned char on) { sequenceCheck_ = on; }
    // The sequence byte of the next request.
    unsigned char sequenceNumber() const { return sequenceNumber_; }
    // Lets tests and tools start from a known number.
    void setSequenceNumber(unsigned char number) { sequenceNumber_ = number; }

  private:
    int plainExchange(reader::command::Command& cmd, protocol::Transport& transport);
    int envelopedExchange(reader::command::Command& cmd, protocol::Transport& transport);
    // One request and its reply on a line whose stream is under way.
    int numberedExchange(reader::command::Command& cmd, protocol::Transport& transport,
                         Bytes& reply);
    // The first exchange on a line just opened: the device-parameter query,
    // under numbers that only the handshake uses.
    int openingHandshake(protocol::Transport& transport, Bytes& reply);
    // Writes one request and counts it as owed a reply.
    int sendRequest(protocol::Transport& transport, unsigned int code, unsigned char sequence,
                    const unsigned char* data, size_t size);
    // After a lost reply, or input that did not parse: the known answer
    // must come back, with nothing behind it, before anything else is taken.
    int proveInStep(protocol::Transport& transport, bool numbered);

    // The reply of the last device-parameter query: the one answer known
    // in advance, which brings a line without sequence check back in step.
    struct KnownAnswer {
        bool known = false;
        unsigned int status = 0;
        std::vector<unsigned char> data;

        void learn(const rp::Reply& reply) {
            known = true;
            status = reply.status;
            data.assign(reply.data, reply.data + reply.size);
        }
        bool matches(const rp::Reply& reply) const {
            return known && reply.status == status && reply.size == data.size() &&
                   std::equal(data.begin(), data.end(), reply.data);
        }
    };

    unsigned char transferMode_ = 0;
    unsigned char sequenceCheck_ = 1;
    unsigned char sequenceNumber_;
    ReplyStream stream_;
    Bytes reply_;
    KnownAnswer knownAnswer_;
};

}  // namespace protocol
}  // namespace qk

#endif
