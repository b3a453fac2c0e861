#include "rp/RpExchange.h"

#include <mutex>
#include <new>

#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace rp {

int exchange(Reader& reader, unsigned int code, const Bytes& payload, Bytes* reply) {
    try {
        command::Command cmd(code, payload);
        const int result = reader.runCommand(&cmd);
        if (reply != nullptr) {
            *reply = cmd.getResult();
        }
        return result;
    } catch (const std::bad_alloc&) {
        // A caller's payload or a reply could not be copied: report it
        // rather than let the exception leave the library.
        return kOutOfMemory;
    }
}

readerimpl::ReaderBase* openTransport(Reader& reader) {
    ReaderImpl* impl = reader.getImpl();
    std::lock_guard<std::mutex> lock(impl->readerLock());
    readerimpl::ReaderBase* transport = impl->transport();
    if (transport == nullptr || transport->isOpen() == 0) {
        return nullptr;
    }
    return transport;
}

protocol::ProtocolQKRP* rpProtocol(Reader& reader) {
    return dynamic_cast<protocol::ProtocolQKRP*>(reader.getImpl()->protocol());
}

TimeoutGuard::TimeoutGuard(Reader& reader, readerimpl::ReaderBase& transport, int timeoutMs)
    : impl_(*reader.getImpl()), transport_(transport) {
    std::lock_guard<std::mutex> lock(impl_.readerLock());
    previousMs_ = transport_.timeout();
    transport_.setTimeout(timeoutMs);
}

TimeoutGuard::~TimeoutGuard() {
    std::lock_guard<std::mutex> lock(impl_.readerLock());
    transport_.setTimeout(previousMs_);
}

}  // namespace rp
}  // namespace reader
}  // namespace qk
