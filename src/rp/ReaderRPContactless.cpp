// Contactless activation: ISO/IEC 14443 type A (request, anticollision,
// select, RATS, halt, one-step opening) and type B (request, ATTRIB, halt).

#include <qkreader/ReaderRP.h>

#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

// Each contactless call becomes one command to the reader: the arguments form the payload, and the
// reply goes through rp::readAll or is checked for a minimum length before an output is written.
// In the stepwise type A path the UID from anticoll is what select takes, and rats follows the
// selection; openCard obtains the UID in one exchange instead. Nothing is remembered between
// calls, so the caller carries the UID forward and keeps the order.
constexpr std::size_t kAtqaBytes = 2;
// SAK, then the ATQA high byte first, then the UID.
constexpr std::size_t kOpenCardHead = 3;

}  // namespace

int ReaderRP::requestTypeB(unsigned char first, unsigned char second, unsigned char third,
                           Bytes& atqb) {
    const rp::Bytes payload{first, second, third};
    return rp::readAll(*this, protocol::rp::kCmdRequestTypeB, payload, atqb);
}

int ReaderRP::getTypeBAttrib(const Bytes& attrib, Bytes& answer) {
    return rp::readAll(*this, protocol::rp::kCmdAttribTypeB, attrib, answer);
}

int ReaderRP::haltTypeB() {
    return rp::exchange(*this, protocol::rp::kCmdHaltTypeB, {});
}

int ReaderRP::openCard(unsigned char mode, Bytes& uid, unsigned short& atqa, unsigned char& sak) {
    const rp::Bytes payload{mode};
    rp::Bytes reply;
    const int result = rp::exchange(*this, protocol::rp::kCmdOpenCardFull, payload, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.size() < kOpenCardHead) {
        return util::kBadFrame;
    }
    sak = reply[0];
    atqa = util::readBe16(&reply[1]);
    uid.assign(reply.begin() + kOpenCardHead, reply.end());
    return static_cast<int>(uid.size());
}

int ReaderRP::openCard(unsigned char mode, Bytes& uid) {
    const rp::Bytes payload{mode};
    return rp::readAll(*this, protocol::rp::kCmdOpenCard, payload, uid);
}

int ReaderRP::halt() {
    return rp::exchange(*this, protocol::rp::kCmdHalt, {});
}

int ReaderRP::request(unsigned char mode, unsigned short& atqa) {
    const rp::Bytes payload{mode};
    rp::Bytes reply;
    const int result = rp::exchange(*this, protocol::rp::kCmdRequest, payload, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.size() < kAtqaBytes) {
        return util::kBadFrame;
    }
    // This command delivers the ATQA low byte first, unlike the one-step opening.
    atqa = static_cast<unsigned short>(reply[1] << 8 | reply[0]);
    return result;
}

int ReaderRP::anticoll(Bytes& uid) {
    rp::Bytes reply;
    const int result = rp::exchange(*this, protocol::rp::kCmdAnticoll, {}, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.empty()) {
        return util::kBadFrame;
    }
    uid = reply;
    return result;
}

int ReaderRP::select(const Bytes& uid, unsigned char& sak) {
    rp::Bytes reply;
    const int result = rp::exchange(*this, protocol::rp::kCmdSelect, uid, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.empty()) {
        return util::kBadFrame;
    }
    sak = reply[0];
    return result;
}

int ReaderRP::rats(Bytes& ats) {
    return rp::readAll(*this, protocol::rp::kCmdRats, {}, ats);
}

}  // namespace reader
}  // namespace qk
