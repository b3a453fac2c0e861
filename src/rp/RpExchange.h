#ifndef QK_RP_RPEXCHANGE_H
#define QK_RP_RPEXCHANGE_H

#include <vector>

#include <qkreader/Reader.h>

#include "core/ReaderImpl.h"
#include "protocol/ProtocolQKRP.h"
#include "readerimpl/ReaderBase.h"

namespace qk {
namespace reader {
namespace rp {

using Bytes = std::vector<unsigned char>;

// Runs one RP command through the reader's own runCommand, so that a derived
// class's override sees every Command. `reply`, when given, receives the reply
// data whenever the reader answered, a device status included (PIN polling
// reads the key count from a "not finished" answer); callers decide from the
// result whether to use it.
int exchange(Reader& reader, unsigned int code, const Bytes& payload, Bytes* reply = nullptr);

// Bytes of the wire fields: every multi-byte number travels big-endian, and
// wider arguments travel as their low bits.
inline unsigned char lowByte(unsigned int value) {
    return static_cast<unsigned char>(value);
}
inline unsigned char highByte(unsigned int value) {
    return static_cast<unsigned char>(value >> 8);
}

// The reader's transport if it exists and is open, else null; asked under the
// reader's lock.
readerimpl::ReaderBase* openTransport(Reader& reader);

// The reader's RP protocol; null only if something replaced it.
protocol::ProtocolQKRP* rpProtocol(Reader& reader);

// Raises the transport's response time-out for commands that wait for the
// cardholder, and puts the previous value back when it goes out of scope, so
// that no path (failure, bad reply, exception) leaves the long wait behind.
// Each change happens under the reader's lock; the lock is not held in
// between, because the command in between takes it itself.
class TimeoutGuard {
  public:
    TimeoutGuard(Reader& reader, readerimpl::ReaderBase& transport, int timeoutMs);
    ~TimeoutGuard();
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;

  private:
    ReaderImpl& impl_;
    readerimpl::ReaderBase& transport_;
    int previousMs_;
};

// The host waits this much longer than the reader lets the cardholder act,
// so that the reader's own time-out answer arrives before the host gives up.
constexpr int kCardholderGraceMs = 500;
constexpr int kMillisPerSecond = 1000;

inline int cardholderWaitMs(unsigned char seconds) {
    return seconds * kMillisPerSecond + kCardholderGraceMs;
}

}  // namespace rp
}  // namespace reader
}  // namespace qk

#endif
