#ifndef QK_PROTOCOL_TRANSPORTSESSION_H
#define QK_PROTOCOL_TRANSPORTSESSION_H

#include "protocol/Transport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {

// Brackets one exchange with the transport's lock and unlock, so that every
// return path of an exchange unlocks exactly once.
class TransportSession {
  public:
    explicit TransportSession(protocol::Transport& transport)
        : transport_(transport), status_(transport.lock()) {}
    ~TransportSession() {
        if (status_ >= util::kOk) {
            transport_.unlock();
        }
    }
    TransportSession(const TransportSession&) = delete;
    TransportSession& operator=(const TransportSession&) = delete;

    // The lock's result: a negative code means the exchange must not start.
    int status() const { return status_; }

  private:
    protocol::Transport& transport_;
    const int status_;
};

}  // namespace protocol
}  // namespace qk

#endif
