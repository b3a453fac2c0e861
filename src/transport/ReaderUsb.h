#ifndef QK_TRANSPORT_READERUSB_H
#define QK_TRANSPORT_READERUSB_H

#include "protocol/Transport.h"

namespace qk {
namespace transport {

// A USB transport: report payloads received but not yet handed to a reader
// wait in the receive buffer until the next read or flush.
class ReaderUsb : public protocol::Transport {
  public:
    using Transport::Transport;
    ~ReaderUsb() override = default;

  protected:
    std::vector<unsigned char> receiveBuffer_;
};

}  // namespace transport
}  // namespace qk

#endif
