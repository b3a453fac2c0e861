// ReaderDP: construction, opening and identification, and the device-level
// commands (version, serial number, power, beeper, card status).

#include <qkreader/ReaderDP.h>

#include <memory>
#include <mutex>

#include "core/ReaderImpl.h"
#include "dp/DpExchange.h"
#include "protocol/ProtocolQKDP.h"
#include "protocol/dp/DpCommands.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

using dp::exchange;

// The card-status statuses of the DP commands, and the one code the layers
// above the reader classes tell "no card" by, are the same number.
static_assert(protocol::dp::kStatusCardStatusNoCard == util::kDpNoCard, "one DP no-card code");

namespace {

// DP readers do not report their parameters, so every DP reader starts
// from this block: 5500 ms time-out, 1024-byte frames, 2048 bytes of
// configuration.
const Reader::Bytes kFixedDeviceParameters = {0x15, 0x7C, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00,
                                              0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr size_t kSerialLength = 16;

void installDpProtocol(ReaderImpl& impl) {
    impl.setProtocol(std::make_unique<protocol::ProtocolQKDP>());
    impl.applyDeviceParameters(kFixedDeviceParameters);
}

}  // namespace

ReaderDP::ReaderDP() : Reader() {
    installDpProtocol(*getImpl());
}

ReaderDP::ReaderDP(std::string port, std::string paras)
    : Reader(std::move(port), std::move(paras)) {
    installDpProtocol(*getImpl());
}

ReaderDP::~ReaderDP() = default;

int ReaderDP::open() {
    ReaderImpl& impl = *getImpl();
    protocol::Transport* const transport = impl.transport();
    if (transport == nullptr) {
        return util::kBadParameter;
    }

    bool alreadyOpen = false;
    {
        std::lock_guard<std::mutex> hold(impl.readerLock());
        alreadyOpen = transport->isOpen() != 0;
    }
    if (alreadyOpen) {
        // An open reader that still answers is left as it is; one that no
        // longer answers is opened afresh.
        std::string version;
        if (getHardwareVer(version) == util::kOk) {
            return util::kOk;
        }
        std::lock_guard<std::mutex> hold(impl.readerLock());
        transport->close();
    }

    {
        std::lock_guard<std::mutex> hold(impl.readerLock());
        const int opened = transport->open();
        if (opened != util::kOk) {
            return opened;
        }
        impl.protocol()->lineOpened();
        // A USB device says which generation it is before anything is sent;
        // a serial line has no such announcement.
        const protocol::AnnouncedIdentity device = transport->announcedIdentity();
        if (device.announced && device.generation != impl.protocol()->generation().tag) {
            transport->close();
            return util::kProtocolNotSupported;
        }
    }

    // Any reader that answers the version command is a DP reader; the text
    // itself is not examined.
    std::string version;
    int result = getHardwareVer(version);

    std::lock_guard<std::mutex> hold(impl.readerLock());
    if (result == util::kOk) {
        transport->setTimeout(protocol::dp::kOpenTimeoutMs);
    } else if (result == util::kTimeout) {
        transport->close();
        result = util::kNotConnected;
    }
    return result;
}

int ReaderDP::close() {
    ReaderImpl& impl = *getImpl();
    std::lock_guard<std::mutex> hold(impl.readerLock());
    protocol::Transport* const transport = impl.transport();
    if (transport == nullptr) {
        return util::kPortNotOpen;
    }
    return transport->close();
}

int ReaderDP::getHardwareVer(std::string& version) {
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12};
    Bytes reply;
    const int result = exchange(*this, protocol::dp::kCmdHardwareVersion, data, &reply);
    if (result >= 0) {
        version.assign(reply.begin(), reply.end());
    }
    return result;
}

int ReaderDP::getSerialNumber(std::string& serial) {
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x01, 0x90, 0x00, 0x10};
    Bytes reply;
    const int result = exchange(*this, protocol::dp::kCmdReadSerial, data, &reply);
    if (result >= 0) {
        serial.assign(reply.begin(), reply.end());
    }
    return result;
}

int ReaderDP::swrSnr(const std::string& serial) {
    if (serial.size() != kSerialLength) {
        return util::kBadLength;
    }
    Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x01, 0x90};
    data.insert(data.end(), serial.begin(), serial.end());
    return exchange(*this, protocol::dp::kCmdWriteSerial, data);
}

int ReaderDP::turnOn() {
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00};
    return exchange(*this, protocol::dp::kCmdPowerOn, data);
}

int ReaderDP::turnOff() {
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00};
    return exchange(*this, protocol::dp::kCmdPowerOff, data);
}

int ReaderDP::beep(unsigned char /*first*/, unsigned char /*second*/, unsigned char third) {
    // The DP beeper takes a single pattern byte; the other two arguments
    // exist for the RP reader.
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00, 0x00, third};
    return exchange(*this, protocol::dp::kCmdBeep, data);
}

int ReaderDP::dvBeep(short code) {
    return beep(0, 0, static_cast<unsigned char>(code & 0xFF));
}

int ReaderDP::getStatus(short* status) {
    if (status == nullptr) {
        return util::kBadParameter;
    }
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00};
    Bytes reply;
    const int result = exchange(*this, protocol::dp::kCmdStatus, data, &reply);
    // Statuses 0x86 and 0x89 still carry a valid status byte.
    if (result != util::kOk && result != protocol::dp::kStatusCardStatusNoCard &&
        result != protocol::dp::kStatusCardStatusMute) {
        return result;
    }
    *status = reply.empty() ? 0 : reply[0];
    return util::kOk;
}

int ReaderDP::getCardStatus(unsigned char slot, int& state) {
    short bits = 0;
    const int result = getStatus(&bits);
    if (result < 0) {
        return result;
    }
    const bool firstSlot = slot == 0;
    const int present = firstSlot ? protocol::dp::kSlot0Present : protocol::dp::kSlot1Present;
    const int powered = firstSlot ? protocol::dp::kSlot0Powered : protocol::dp::kSlot1Powered;
    if ((bits & present) != 0 && (bits & powered) != 0) {
        state = protocol::dp::kCardPowered;
    } else if ((bits & present) != 0) {
        state = protocol::dp::kCardPresent;
    } else {
        state = protocol::dp::kCardAbsent;
    }
    return result;
}

short ReaderDP::setDeviceOption(short code, short length, const unsigned char* options) {
    Bytes data = {protocol::dp::kTargetOptions, 0x00, 0x00, 0x00, 0x00};
    if (options != nullptr && length > 0) {
        data.insert(data.end(), options, options + length);
    }
    return static_cast<short>(exchange(*this, static_cast<unsigned char>(code & 0xFF), data));
}

unsigned char ReaderDP::getSlotType(unsigned char slot) {
    return static_cast<unsigned char>(slot | protocol::dp::kTargetSlotBase);
}

}  // namespace reader
}  // namespace qk
