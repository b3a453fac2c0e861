#ifndef QK_CORE_READERIMPL_H
#define QK_CORE_READERIMPL_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qkreader/Command.h>

#include "core/DeviceParameters.h"
#include "protocol/Protocol.h"
#include "protocol/Transport.h"

namespace qk {
namespace reader {

// What one reader connection needs: its port and parameter texts, the
// protocol of its generation, its transport and its lock. Every Command of
// the reader runs here.
class ReaderImpl {
  public:
    ReaderImpl();
    ReaderImpl(std::string port, std::string paras);
    virtual ~ReaderImpl();
    ReaderImpl(const ReaderImpl&) = delete;
    ReaderImpl& operator=(const ReaderImpl&) = delete;

    std::string port() const { return port_; }
    std::string paras() const { return paras_; }
    std::mutex& readerLock() { return lock_; }
    protocol::Protocol* protocol() const { return protocol_.get(); }
    // Takes ownership; the protocol held before is destroyed.
    void setProtocol(std::unique_ptr<protocol::Protocol> protocol);
    // Null when the port text was rejected at construction.
    protocol::Transport* transport() const { return transport_.get(); }
    // Test seam: unit tests put a scripted transport in place of the one the
    // port text chose. Never called by the library itself.
    void replaceTransportForTesting(std::unique_ptr<protocol::Transport> transport) {
        transport_ = std::move(transport);
    }

    // What the device's parameter block said (the defaults until one came).
    const core::DeviceParameters& deviceParameters() const { return parameters_; }
    void setDeviceParameters(const core::DeviceParameters& parameters) { parameters_ = parameters; }
    // Applies a device-parameter block of at least 16 bytes; shorter blocks
    // change nothing. The reader keeps the largest frame and the
    // configuration size; the reply time becomes the transport's time-out.
    // Called with the reader's lock held, or before the reader is shared.
    void applyDeviceParameters(const std::vector<unsigned char>& block);
    // Takes the settings of `fresh`, a reader just made for the same port, so
    // that this one, opened again after a close, starts as a new one would:
    // its device parameters and its transport's time-out. Called with the
    // reader's lock held.
    void adoptSettings(const ReaderImpl& fresh);

    // Running out of memory in the protocol throws on: Reader::runCommand,
    // where host programs and the reader operations call in, maps it.
    int runCommand(command::Command* cmd);
    int getDeviceParameters(std::vector<unsigned char>& block);
    int setSerialNumber(const std::string& serial);

  private:
    void selectTransport();

    std::mutex lock_;
    std::string port_;
    std::string paras_;
    core::DeviceParameters parameters_;
    std::unique_ptr<protocol::Protocol> protocol_;
    // Declared after the protocol so that it is destroyed first.
    std::unique_ptr<protocol::Transport> transport_;
};

}  // namespace reader
}  // namespace qk

#endif
