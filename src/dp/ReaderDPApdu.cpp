// The extended APDU exchange: the DP firmware leaves the T=0 follow-ups
// (GET RESPONSE after 61xx, the corrected Le after 6Cxx) to the host, so the
// library does them here, with the same code as for the newer generation.

#include <qkreader/ReaderDP.h>

#include "device/FollowUps.h"
#include "util/Hex.h"

namespace qk {
namespace reader {

int ReaderDP::smartCardCommandExt(unsigned char slot, const Bytes& apdu, Bytes& response) {
    return device::exchangeWithFollowUps(*this, slot, apdu, response);
}

int ReaderDP::smartCardCommandExt(unsigned char slot, const std::string& apdu,
                                  std::string& response) {
    return util::callInHex(apdu, response, [&](const Bytes& command, Bytes& answer) {
        return smartCardCommandExt(slot, command, answer);
    });
}

}  // namespace reader
}  // namespace qk
