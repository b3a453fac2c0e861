#ifndef QK_RP_RPEXCHANGE_H
#define QK_RP_RPEXCHANGE_H

#include <qkreader/Reader.h>

#include "device/Exchange.h"
#include "protocol/ProtocolQKRP.h"

namespace qk {
namespace rp {

// Every RP command runs through the exchange both generations share.
using device::Bytes;
using device::cardholderWaitMs;
using device::exchange;
using device::longExchange;
using device::readAll;

// Bytes of the wire fields: every multi-byte number travels big-endian (see
// util/Bytes.h), and wider arguments travel as their low bits.
inline unsigned char lowByte(unsigned int value) {
    return static_cast<unsigned char>(value);
}

// The reader's RP protocol; null only if something replaced it.
protocol::ProtocolQKRP* rpProtocol(reader::Reader& reader);

}  // namespace rp
}  // namespace qk

#endif
