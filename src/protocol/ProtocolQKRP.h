#ifndef QK_PROTOCOL_PROTOCOLQKRP_H
#define QK_PROTOCOL_PROTOCOLQKRP_H

#include <algorithm>
#include <vector>

#include "protocol/Protocol.h"
#include "protocol/RpFrame.h"

namespace qk {
namespace reader {
namespace protocol {

// The framing protocol of the RP readers: one numbered request frame, one
// reply frame, and optionally a triple-DES envelope under a session key
// that the device hands out for each Command.
class ProtocolQKRP : public Protocol {
  public:
    ProtocolQKRP();
    ~ProtocolQKRP() override = default;

    int execute(command::Command& cmd, protocol::Transport& transport) override;
    int frameOverhead() override;
    int mapStatus(int status) override;

    // 0: plain frames; any other value: every Command travels enveloped.
    unsigned char transferMode() const { return transferMode_; }
    void setTransferMode(unsigned char mode) { transferMode_ = mode; }
    // Nonzero: a reply must echo the request's sequence byte.
    unsigned char sequenceCheck() const { return sequenceCheck_; }
    void setSequenceCheck(unsigned char on) { sequenceCheck_ = on; }
    // The sequence byte of the next request.
    unsigned char sequenceNumber() const { return sequenceNumber_; }
    // Lets tests and tools start from a known number.
    void setSequenceNumber(unsigned char number) { sequenceNumber_ = number; }

  private:
    int plainExchange(command::Command& cmd, protocol::Transport& transport);
    int envelopedExchange(command::Command& cmd, protocol::Transport& transport);
    // Reads this request's reply into `reply` and its fields into `fields`
    // (which point into `reply`): the first frame that comes, unless it
    // answers an earlier request.
    int awaitOwnReply(protocol::Transport& transport, unsigned int code, unsigned char sentSequence,
                      std::vector<unsigned char>& reply, rp::Reply& fields);
    // The same, searching whatever comes for a frame with this request's
    // sequence byte. `echoUnsure`: the device may not echo, so a whole frame
    // with another byte is taken if nothing better comes in time.
    int searchOwnReply(protocol::Transport& transport, unsigned int code,
                       unsigned char sentSequence, bool echoUnsure,
                       std::vector<unsigned char>& reply, rp::Reply& fields);
    // Reads one frame; a whole one is not traced here, since only its
    // sequence byte tells whether it answers this request (see
    // traceUnclaimedReply).
    int readReply(protocol::Transport& transport, unsigned int cmd, int waitMs,
                  std::vector<unsigned char>& frame);
    // Sends the device-parameter query and drops all that comes before its
    // known answer.
    int resynchronise(protocol::Transport& transport);
    // Reads on past copies of the known answer, within the time-out.
    int skipKnownAnswers(protocol::Transport& transport, unsigned int code,
                         std::vector<unsigned char>& reply, rp::Reply& fields);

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
    // False after an exchange that failed once its request was out: until a
    // reply is accepted again, what arrives may begin with the rest of an
    // earlier reply.
    bool lineTrusted_ = true;
    KnownAnswer knownAnswer_;
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
