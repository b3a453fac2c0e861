#ifndef QK_TRANSPORT_COMREADER_H
#define QK_TRANSPORT_COMREADER_H

#include <memory>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "protocol/Transport.h"

namespace qk {
namespace transport {

// The transport of a reader on a serial line: frames travel unchanged, as a
// byte stream.
class ComReader : public protocol::Transport {
  public:
    ComReader(std::string port, std::string paras);
    ~ComReader() override;

    int lock() override;
    int unlock() override;
    int open() override;
    int close() override;
    // Fills all of `data` or consumes nothing: bytes that came before the
    // time ran out are kept, in order, for the next read.
    int read(std::vector<unsigned char>& data, int timeoutMs) override;
    int write(const std::vector<unsigned char>& data) override;
    int flush() override;
    // Raises the stored time-out, never lowers it; an open line takes `timeoutMs`
    // as its total read time-out either way.
    int setTimeout(int timeoutMs) override;
    int isOpen() override;
    // A byte stream; the line announces nothing of the device.
    protocol::TransportTraits traits() const override;

    // The number after "COM" in the port text; 0 for a device path.
    int portNumber() const { return portNumber_; }
    // The device a path port text names; empty for a COM port.
    const std::string& devicePath() const { return devicePath_; }
    int lineSpeed() const { return lineSpeed_; }

  private:
    void applyLineTimeouts(int readTotalMs);

    std::string devicePath_;
    int portNumber_;
    int lineSpeed_;
    std::unique_ptr<platform::SerialPort> line_;
    // What a read that ran out had received: the start of a reply whose
    // rest is still on its way.
    std::vector<unsigned char> carried_;
};

}  // namespace transport
}  // namespace qk

#endif
