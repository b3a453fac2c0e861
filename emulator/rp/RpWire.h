#ifndef QKEMU_RP_RPWIRE_H
#define QKEMU_RP_RPWIRE_H

// The RP frame as the reader sees it: requests parsed out of the byte stream
// the host writes, replies built for it.

#include <chrono>
#include <cstdint>
#include <vector>

#include <qkemu/Cards.h>

namespace qkemu {

constexpr uint8_t kRpStart = 0x02;
constexpr uint8_t kRpEnd = 0x03;
constexpr size_t kRpHeader = 3;   // start byte, two length bytes
constexpr size_t kRpMinBody = 3;  // code (2) and sequence byte
constexpr size_t kRpMaxData = 0xFFFF - kRpMinBody;

struct RpRequest {
    uint16_t code = 0;
    uint8_t sequence = 0;
    Bytes data;
};

// Collects requests from the host's byte stream. Bytes before a start byte
// (the 0xFF fill of USB reports, line noise) are skipped. A frame whose length
// is below 3 loses only its start byte; a whole frame with a wrong end or
// check byte is dropped unanswered, as the real reader does. A frame left
// incomplete for longer than the inter-byte gap is abandoned when the next
// bytes arrive, so that a torn frame cannot swallow the host's next request.
class RpFrameReader {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterByteGap{500};

    std::vector<RpRequest> feed(const Bytes& bytes, Clock::time_point now = Clock::now());
    int droppedFrames() const { return dropped_; }

  private:
    Bytes pending_;
    Clock::time_point last_{};
    int dropped_ = 0;
};

// 02, length, status, sequence, data, XOR of the body, 03. The body length
// must fit 16 bits: callers keep data at or below kRpMaxData.
Bytes buildRpReply(uint16_t status, uint8_t sequence, const Bytes& data);

// Offsets of the marked bytes in a reply of `dataSize` data bytes.
inline size_t rpReplyCheckAt(size_t dataSize) {
    return 6 + dataSize;
}
inline size_t rpReplyEndAt(size_t dataSize) {
    return 7 + dataSize;
}

}  // namespace qkemu

#endif
