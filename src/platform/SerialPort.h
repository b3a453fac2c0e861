#ifndef QK_PLATFORM_SERIALPORT_H
#define QK_PLATFORM_SERIALPORT_H

#include <cstddef>
#include <memory>
#include <string>

namespace qk {
namespace platform {

// The three line time-outs of a serial port, in milliseconds, with the
// semantics the serial transport was designed around: a read completes when
// all bytes have arrived, when `interByteGapMs` passes between two received
// bytes, or when `readTotalMs` has passed since it began (0 or less: no total
// limit); a write completes when everything is sent or `writeTotalMs` has
// passed. Completing early is not a failure: the count tells what was moved.
struct LineTimeouts {
    int interByteGapMs;
    int readTotalMs;
    int writeTotalMs;
};

// One open serial line, owned exclusively by this process and object.
class SerialPort {
  public:
    // read() results besides a byte count.
    static constexpr int kFailed = -1;
    // `waitMs` ran out before the line completed the read.
    static constexpr int kWaitExpired = -2;

    virtual ~SerialPort() = default;

    // 8 data bits, no parity, one stop bit, binary, no XON/XOFF in either
    // direction, at `baud`; every other setting stays as the port had it.
    // False when the settings cannot be read, the rate is unknown or the
    // settings are refused.
    virtual bool configureLine(int baud) = 0;
    virtual bool setTimeouts(const LineTimeouts& timeouts) = 0;
    // Reads up to `count` bytes under the line time-outs, waiting at most
    // `waitMs` for the line to complete. Returns the bytes read (0 when the
    // total read time-out passed without a byte), kWaitExpired or kFailed.
    virtual int read(unsigned char* data, size_t count, int waitMs) = 0;
    // Returns the bytes written before the write time-out, or kFailed.
    virtual int write(const unsigned char* data, size_t count) = 0;
    // Discards both queues.
    virtual bool purge() = 0;
    // False when the system refuses; the line is unusable afterwards either way.
    virtual bool close() = 0;
};

// Opens `path` for reading and writing, exclusively: a second open of the same
// device, from this process or another, fails while this one is open. Null
// when the device is absent or in use.
std::unique_ptr<SerialPort> openSerialPort(const std::string& path);

}  // namespace platform
}  // namespace qk

#endif
