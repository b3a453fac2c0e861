#include "core/ReaderImpl.h"

#include <cerrno>
#include <cstdlib>

#include "platform/OpenReport.h"
#include "platform/PortNames.h"
#include "platform/SerialRates.h"
#include "transport/ComReader.h"
#include "transport/PortNumber.h"
#include "transport/UsbReader.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

namespace {

constexpr const char* kDefaultPort = "USB1";
constexpr unsigned int kCmdDeviceParameters = 0x97;
constexpr unsigned int kCmdSetSerialNumber = 0x51;
constexpr size_t kSerialNumberLength = 16;

constexpr size_t kPrefixLength = 3;
constexpr size_t kShortestSerialPort = 4;
constexpr size_t kShortestSerialParas = 4;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A port number after the prefix: no leading zero, digits only. An empty
// number is allowed only where the prefix alone is a valid port (USB).
bool isPortNumber(const std::string& port, bool emptyAllowed) {
    if (port.size() == kPrefixLength) {
        return emptyAllowed;
    }
    if (port[kPrefixLength] == '0') {
        return false;
    }
    for (size_t i = kPrefixLength; i < port.size(); ++i) {
        if (!isDigit(port[i])) {
            return false;
        }
    }
    return true;
}

bool hasPrefix(const std::string& port, const char* upper, const char* lower) {
    return port.compare(0, kPrefixLength, upper) == 0 || port.compare(0, kPrefixLength, lower) == 0;
}

// The leading decimal number of the text, the way atoi reads it; texts such
// as "9600 baud" count as 9600.
bool isSerialRate(const std::string& paras) {
    errno = 0;
    const long rate = std::strtol(paras.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return false;
    }
    return platform::isSerialRate(rate);
}

bool isSerialPort(const std::string& port, const std::string& paras) {
    return port.size() >= kShortestSerialPort && paras.size() >= kShortestSerialParas &&
           hasPrefix(port, "COM", "com") && isPortNumber(port, false) && isSerialRate(paras);
}

// A serial device named by its path takes a rate like a COM port does.
bool isSerialDevice(const std::string& port, const std::string& paras) {
    return platform::isSerialDevicePath(port) && isSerialRate(paras);
}

bool isUsbPort(const std::string& port) {
    return port.size() >= kPrefixLength && hasPrefix(port, "USB", "usb") &&
           isPortNumber(port, true);
}

}  // namespace

ReaderImpl::ReaderImpl() : ReaderImpl(kDefaultPort, std::string()) {}

ReaderImpl::ReaderImpl(std::string port, std::string paras)
    : port_(std::move(port)), paras_(std::move(paras)) {
    selectTransport();
}

// The member order destroys the transport, which may still hold the device, first.
ReaderImpl::~ReaderImpl() = default;

void ReaderImpl::setProtocol(std::unique_ptr<protocol::Protocol> protocol) {
    protocol_ = std::move(protocol);
}

// The serial form is tried first, so a COM port with a rate that is not
// supported ends up judged as a USB port, fails that too, and has no transport.
void ReaderImpl::selectTransport() {
    transport_.reset();
    if (isSerialPort(port_, paras_) || isSerialDevice(port_, paras_)) {
        transport_ = std::make_unique<transport::ComReader>(port_, paras_);
    } else if (isUsbPort(port_)) {
        transport_ = std::make_unique<transport::UsbReader>(port_, paras_);
    } else {
        platform::openreport::note(
            "the port names no transport: USB, USBn, or COMn (no leading zero) or a serial "
            "device's absolute path with a rate of " +
            platform::serialRateList() + " as parameter");
    }
}

int ReaderImpl::runCommand(command::Command* cmd) {
    if (cmd == nullptr) {
        return kBadParameter;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    if (!transport_ || !transport_->isOpen()) {
        return kPortNotOpen;
    }
    // A Command already marked failed is not worth a round trip.
    if (cmd->getStatus() < 0) {
        return kOk;
    }
    if (!protocol_) {
        return kNotConnected;
    }
    // Running out of memory throws on to Reader::runCommand, which maps it.
    return protocol_->execute(*cmd, *transport_);
}

// Both run inside exported operations (the RP open, the serial-number C
// function), so a copy that cannot allocate is a code, not an exception.
int ReaderImpl::getDeviceParameters(std::vector<unsigned char>& block) {
    return codeOnOutOfMemory([&] {
        command::Command query(kCmdDeviceParameters);
        const int result = runCommand(&query);
        if (result >= 0) {
            block = query.getResult();
        }
        return result;
    });
}

int ReaderImpl::setSerialNumber(const std::string& serial) {
    if (serial.size() != kSerialNumberLength) {
        return kBadLength;
    }
    return codeOnOutOfMemory([&] {
        command::Command write(kCmdSetSerialNumber,
                               std::vector<unsigned char>(serial.begin(), serial.end()));
        return runCommand(&write);
    });
}

}  // namespace reader
}  // namespace qk
