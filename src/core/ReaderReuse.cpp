/*
 * Matches a reader to a request by exact port and parameter texts, and resets a reused reader from
 * a new one.
 */
#include "core/ReaderReuse.h"

#include <mutex>

#include "core/ReaderImpl.h"
#include "protocol/ProtocolQKRP.h"

namespace qk {
namespace core {

bool madeFor(reader::Reader& reader, const std::string& port, const std::string& paras) {
    const reader::ReaderImpl* const impl = reader.getImpl();
    return impl->port() == port && impl->paras() == paras;
}

void takeNewSettings(reader::Reader& reader, reader::Reader& fresh) {
    reader::ReaderImpl* const impl = reader.getImpl();
    const reader::ReaderImpl* const freshImpl = fresh.getImpl();
    // adoptSettings expects this lock held; `fresh` is read unlocked, so no other thread may be
    // changing it.
    std::lock_guard<std::mutex> hold(impl->readerLock());
    impl->adoptSettings(*freshImpl);
    auto* const rp = dynamic_cast<protocol::ProtocolQKRP*>(impl->protocol());
    const auto* const freshRp = dynamic_cast<const protocol::ProtocolQKRP*>(freshImpl->protocol());
    // A missing protocol, or one of another type, casts to null and both settings stay untouched.
    if (rp != nullptr && freshRp != nullptr) {
        rp->setTransferMode(freshRp->transferMode());
        rp->setSequenceCheck(freshRp->sequenceCheck());
    }
}

}  // namespace core
}  // namespace qk
