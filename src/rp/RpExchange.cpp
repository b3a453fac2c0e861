#include "rp/RpExchange.h"

#include "core/ReaderImpl.h"

namespace qk {
namespace reader {
namespace rp {

protocol::ProtocolQKRP* rpProtocol(Reader& reader) {
    return dynamic_cast<protocol::ProtocolQKRP*>(reader.getImpl()->protocol());
}

}  // namespace rp
}  // namespace reader
}  // namespace qk
