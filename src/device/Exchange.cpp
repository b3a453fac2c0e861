#include "device/Exchange.h"

#include <mutex>

#include "core/ReaderImpl.h"
#include "protocol/Transport.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace device {

namespace {

// The reader's transport if it exists and is open, else null; asked under the
// reader's lock. The transport never changes once chosen, so the pointer stays
// valid after the lock is let go.
protocol::Transport* openTransport(reader::Reader& reader) {
    reader::ReaderImpl* impl = reader.getImpl();
    std::lock_guard<std::mutex> lock(impl->readerLock());
    protocol::Transport* transport = impl->transport();
    if (transport == nullptr || transport->isOpen() == 0) {
        return nullptr;
    }
    return transport;
}

// Holds the transport at a raised time-out and puts the previous value back
// when it goes out of scope. Each change happens under the reader's lock; the
// lock is not held in between, because the command in between takes it itself.
class TimeoutGuard {
  public:
    TimeoutGuard(reader::Reader& reader, protocol::Transport& transport, int timeoutMs)
        : impl_(*reader.getImpl()), transport_(transport) {
        std::lock_guard<std::mutex> lock(impl_.readerLock());
        previousMs_ = transport_.timeout();
        transport_.setTimeout(timeoutMs);
    }
    ~TimeoutGuard() {
        std::lock_guard<std::mutex> lock(impl_.readerLock());
        transport_.setTimeout(previousMs_);
    }
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;

  private:
    reader::ReaderImpl& impl_;
    protocol::Transport& transport_;
    int previousMs_ = 0;
};

}  // namespace

int exchange(reader::Reader& reader, unsigned int code, const Bytes& payload, Bytes* reply) {
    // A caller's payload or a reply that cannot be copied is reported rather
    // than let out of the reader operation that asked for the exchange.
    return util::codeOnOutOfMemory([&] {
        reader::command::Command cmd(code, payload);
        const int result = reader.runCommand(&cmd);
        if (reply != nullptr) {
            *reply = cmd.getResult();
        }
        return result;
    });
}

int readAll(reader::Reader& reader, unsigned int code, const Bytes& payload, Bytes& out) {
    Bytes reply;
    const int result = exchange(reader, code, payload, &reply);
    if (result < 0) {
        return result;
    }
    out = reply;
    return static_cast<int>(out.size());
}

int longExchange(reader::Reader& reader, int timeoutMs, unsigned int code, const Bytes& payload,
                 Bytes* reply) {
    protocol::Transport* const transport = openTransport(reader);
    if (transport == nullptr) {
        return util::kPortNotOpen;
    }
    const TimeoutGuard raised(reader, *transport, timeoutMs);
    return exchange(reader, code, payload, reply);
}

}  // namespace device
}  // namespace qk
