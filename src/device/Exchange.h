#ifndef QK_DEVICE_EXCHANGE_H
#define QK_DEVICE_EXCHANGE_H

#include <vector>

#include <qkreader/Reader.h>

namespace qk {
namespace device {

using Bytes = std::vector<unsigned char>;

// Runs one command through the reader's own runCommand, so that a derived
// class's override sees every Command. `reply`, when given, receives the reply
// data whenever the reader answered, a device status included (PIN polling
// reads the key count from a "not finished" answer); callers decide from the
// result whether to use it.
int exchange(reader::Reader& reader, unsigned int code, const Bytes& payload,
             Bytes* reply = nullptr);

// For commands whose whole reply is the caller's output: on success `out`
// receives the reply and the result is its length; on failure `out` is left
// alone.
int readAll(reader::Reader& reader, unsigned int code, const Bytes& payload, Bytes& out);

// The same as exchange, for commands the reader only answers once the
// cardholder is done: the transport's response time-out is raised to
// `timeoutMs` for this one exchange and put back afterwards on every path
// (failure, bad reply, exception), so that no long wait is left behind. -3
// before anything is sent if the reader is not open.
int longExchange(reader::Reader& reader, int timeoutMs, unsigned int code, const Bytes& payload,
                 Bytes* reply = nullptr);

// The host waits this much longer than the reader lets the cardholder act,
// so that the reader's own time-out answer arrives before the host gives up.
constexpr int kCardholderGraceMs = 500;
constexpr int kMillisPerSecond = 1000;

inline int cardholderWaitMs(unsigned char seconds) {
    return seconds * kMillisPerSecond + kCardholderGraceMs;
}

}  // namespace device
}  // namespace qk

#endif
