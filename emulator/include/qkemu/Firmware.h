#ifndef QKEMU_FIRMWARE_H
#define QKEMU_FIRMWARE_H

#include <memory>

#include <qkemu/ReaderState.h>

namespace qkemu {

// How the host reaches the reader: the firmware needs it for framing (DP start
// bytes and USB units, 0xFF fill of report payloads).
enum class Link { kSerial, kUsbFeature, kUsbInterrupt };

// Where a firmware's answers go. The endpoint delivers them in order.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    // Queues bytes for the host, after `delayMs`.
    virtual void send(const Bytes& bytes, int delayMs = 0) = 0;
    // The device goes away: the endpoint stops answering.
    virtual void disconnect() = 0;
};

// A reader firmware: consumes the bytes the host writes and answers through
// the sink. Called on the endpoint's own thread, one call at a time; it may
// block there for as long as the real reader would (PIN entry, swipe waits).
class Firmware {
  public:
    virtual ~Firmware() = default;
    // Bytes as the host wrote them: a serial byte stream, or report payloads
    // with their fill on USB.
    virtual void receive(const Bytes& bytes, ReplySink& sink) = 0;
};

std::unique_ptr<Firmware> makeRpFirmware(ReaderState& state, Link link);
std::unique_ptr<Firmware> makeDpFirmware(ReaderState& state, Link link);

}  // namespace qkemu

#endif
