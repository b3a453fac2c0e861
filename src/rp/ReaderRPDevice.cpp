// The reader's own functions: identification, line speed, RF field, LEDs,
// buzzer and the status of a card slot.

#include <qkreader/ReaderRP.h>

#include "platform/SerialRates.h"
#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

// Text replies travel one character per byte, unconverted.
int readText(Reader& reader, unsigned int code, const rp::Bytes& payload, std::string& text) {
    rp::Bytes reply;
    const int result = rp::exchange(reader, code, payload, &reply);
    if (result < 0) {
        return result;
    }
    text.assign(reply.begin(), reply.end());
    return result;
}

}  // namespace

int ReaderRP::getHardwareVer(std::string& version) {
    return readText(*this, protocol::rp::kCmdHardwareVersion, {}, version);
}

int ReaderRP::getRemark(std::string& remark) {
    const rp::Bytes payload{0x00};
    return readText(*this, protocol::rp::kCmdRemark, payload, remark);
}

int ReaderRP::getSerialNumber(std::string& serial) {
    return readText(*this, protocol::rp::kCmdSerialNumber, {}, serial);
}

int ReaderRP::setBaud(int baud) {
    if (!platform::isReaderSwitchableRate(baud)) {
        return util::kBadBaudRate;
    }
    const unsigned int rate = static_cast<unsigned int>(baud);
    rp::Bytes payload;
    util::appendBe32(payload, rate);
    return rp::exchange(*this, protocol::rp::kCmdSetBaud, payload);
}

int ReaderRP::controlRfid(unsigned char mode) {
    const rp::Bytes payload{mode};
    return rp::exchange(*this, protocol::rp::kCmdRfField, payload);
}

int ReaderRP::led(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    // a is bit 3 down to d at bit 0; values above 1 are not masked and spill
    // into the higher bits, as the reader has always received them.
    const unsigned int switches = ((((a * 2u) | b) * 2u | c) * 2u) | d;
    const rp::Bytes payload{rp::lowByte(switches)};
    return rp::exchange(*this, protocol::rp::kCmdLed, payload);
}

int ReaderRP::beep(unsigned char first, unsigned char second, unsigned char third) {
    const rp::Bytes payload{first, second, third};
    return rp::exchange(*this, protocol::rp::kCmdBeep, payload);
}

int ReaderRP::getCardStatus(unsigned char slot, int& status) {
    const rp::Bytes payload{slot};
    rp::Bytes reply;
    const int result = rp::exchange(*this, protocol::rp::kCmdCardStatus, payload, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.empty()) {
        return util::kBadFrame;  // the status byte is missing
    }
    status = reply[0];
    return result;
}

}  // namespace reader
}  // namespace qk
