#ifndef QK_PROTOCOL_REPLYWINDOW_H
#define QK_PROTOCOL_REPLYWINDOW_H

#include <chrono>
#include <cstddef>
#include <vector>

#include "protocol/Transport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace protocol {

// The bytes a search for one reply has read so far, taken from the
// transport on demand within one time-out. A search asks for no more than
// the frame under test needs, so nothing that follows the reply it is
// looking for is read.
class ReplyWindow {
  public:
    explicit ReplyWindow(Transport& transport)
        : transport_(transport),
          deadline_(std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(transport.timeout() > 0 ? transport.timeout() : 0)),
          expired_(transport.isUsb() == 1 ? kPortError : kTimeout) {}

    // Makes the window hold at least `count` bytes: kOk, the transport's
    // error, or what the transport reports for a wait that ran out once the
    // time-out has passed.
    int fill(std::size_t count) {
        if (bytes_.size() >= count) {
            return kOk;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return expired_;
        }
        more_.assign(count - bytes_.size(), 0);
        const int rc = transport_.read(more_, static_cast<int>(left.count()));
        if (rc >= kOk) {
            bytes_.insert(bytes_.end(), more_.begin(), more_.end());
        }
        return rc;
    }

    std::vector<unsigned char>& bytes() { return bytes_; }

  private:
    Transport& transport_;
    const std::chrono::steady_clock::time_point deadline_;
    const int expired_;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> more_;
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
