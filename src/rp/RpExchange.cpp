#include "rp/RpExchange.h"

#include "core/ReaderImpl.h"

namespace qk {
namespace rp {

protocol::ProtocolQKRP* rpProtocol(reader::Reader& reader) {
    return dynamic_cast<protocol::ProtocolQKRP*>(reader.getImpl()->protocol());
}

}  // namespace rp
}  // namespace qk
