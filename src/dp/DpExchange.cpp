#include "dp/DpExchange.h"

#include <mutex>
#include <new>

#include <qkreader/Command.h>

#include "core/ReaderImpl.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace dp {

namespace {

// Holds the transport at a raised time-out and puts the previous one back on
// every path out of a long exchange. Both changes take the reader's lock but
// not across the exchange itself, which takes it again in runCommand.
class RaisedTimeout {
  public:
    RaisedTimeout(ReaderImpl& impl, readerimpl::ReaderBase& transport, int timeoutMs)
        : impl_(impl), transport_(transport) {
        std::lock_guard<std::mutex> hold(impl_.readerLock());
        previous_ = transport_.timeout();
        transport_.setTimeout(timeoutMs);
    }
    ~RaisedTimeout() {
        std::lock_guard<std::mutex> hold(impl_.readerLock());
        transport_.setTimeout(previous_);
    }
    RaisedTimeout(const RaisedTimeout&) = delete;
    RaisedTimeout& operator=(const RaisedTimeout&) = delete;

  private:
    ReaderImpl& impl_;
    readerimpl::ReaderBase& transport_;
    int previous_ = 0;
};

bool transportOpen(ReaderImpl& impl) {
    std::lock_guard<std::mutex> hold(impl.readerLock());
    readerimpl::ReaderBase* const transport = impl.transport();
    return transport != nullptr && transport->isOpen() != 0;
}

}  // namespace

int exchange(Reader& reader, unsigned char code, const Bytes& data, Bytes* reply) {
    // Caller-sized data is copied into the Command; running out of memory
    // must come back as a code, not as an exception through the class API.
    try {
        command::Command cmd(code, data);
        const int result = reader.runCommand(&cmd);
        if (reply != nullptr) {
            *reply = cmd.getResult();
        }
        return result;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

int longExchange(Reader& reader, int timeoutMs, unsigned char code, const Bytes& data,
                 Bytes* reply) {
    ReaderImpl* const impl = reader.getImpl();
    if (impl == nullptr || !transportOpen(*impl)) {
        return kPortNotOpen;
    }
    // The transport never changes once chosen, so the pointer stays valid.
    const RaisedTimeout raised(*impl, *impl->transport(), timeoutMs);
    return exchange(reader, code, data, reply);
}

void appendWord(Bytes& data, unsigned int value) {
    data.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    data.push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace dp
}  // namespace reader
}  // namespace qk
