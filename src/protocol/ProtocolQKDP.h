#ifndef QK_PROTOCOL_PROTOCOLQKDP_H
#define QK_PROTOCOL_PROTOCOLQKDP_H

#include <vector>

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

    // The send-sequence bit the next pass-through I-block carries: 0x00 or 0x40.
    unsigned char blockToggle() const { return toggle_; }

  private:
    int exchange(command::Command& cmd, protocol::Transport& transport);
    int exchangeUsb(const std::vector<unsigned char>& request, unsigned int cmd,
                    protocol::Transport& transport, std::vector<unsigned char>& reply);
    int exchangeSerial(const std::vector<unsigned char>& request, unsigned int cmd,
                       protocol::Transport& transport, std::vector<unsigned char>& reply);

    unsigned char toggle_ = 0x00;
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
