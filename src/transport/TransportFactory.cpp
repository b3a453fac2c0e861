#include "transport/TransportFactory.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/OpenReport.h"
#include "platform/PortNames.h"
#include "platform/SerialRates.h"
#include "transport/ComReader.h"
#include "transport/PortNumber.h"
#include "transport/UsbReader.h"

namespace qk {
namespace transport {

namespace {

constexpr size_t kShortestSerialPort = 4;
constexpr size_t kShortestSerialParas = 4;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A port number after the prefix: no leading zero, digits only. An empty
// number is allowed only where the prefix alone is a valid port (USB).
bool isPortNumber(const std::string& port, bool emptyAllowed) {
    if (port.size() == kPortPrefixLength) {
        return emptyAllowed;
    }
    if (port[kPortPrefixLength] == '0') {
        return false;
    }
    for (size_t i = kPortPrefixLength; i < port.size(); ++i) {
        if (!isDigit(port[i])) {
            return false;
        }
    }
    return true;
}

bool hasPrefix(const std::string& port, const char* upper, const char* lower) {
    return port.compare(0, kPortPrefixLength, upper) == 0 ||
           port.compare(0, kPortPrefixLength, lower) == 0;
}

// The leading decimal number of the text, the way atoi reads it; texts such
// as "9600 baud" count as 9600.
bool isSerialRate(const std::string& paras) {
    errno = 0;
    const long rate = std::strtol(paras.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return false;
    }
    return isSupportedSerialRate(rate);
}

// COMn with a rate, or a serial device named by its path, which takes a rate
// like a COM port does.
bool namesSerialLine(const std::string& port, const std::string& paras) {
    const bool comPort = port.size() >= kShortestSerialPort &&
                         paras.size() >= kShortestSerialParas && hasPrefix(port, "COM", "com") &&
                         isPortNumber(port, false) && isSerialRate(paras);
    return comPort || (platform::isSerialDevicePath(port) && isSerialRate(paras));
}

bool namesUsbReader(const std::string& port, const std::string& /*paras*/) {
    return port.size() >= kPortPrefixLength && hasPrefix(port, "USB", "usb") &&
           isPortNumber(port, true);
}

template <class T>
std::unique_ptr<protocol::Transport> make(const std::string& port, const std::string& paras) {
    return std::make_unique<T>(port, paras);
}

struct TransportKind {
    bool (*names)(const std::string& port, const std::string& paras);
    std::unique_ptr<protocol::Transport> (*make)(const std::string& port, const std::string& paras);
};

// The serial form is tried first, so a COM port with a rate that is not
// supported ends up judged as a USB port, fails that too, and has no transport.
constexpr TransportKind kTransportKinds[] = {
    {namesSerialLine, make<ComReader>},
    {namesUsbReader, make<UsbReader>},
};

}  // namespace

std::unique_ptr<protocol::Transport> makeTransport(const std::string& port,
                                                   const std::string& paras) {
    for (const TransportKind& kind : kTransportKinds) {
        if (kind.names(port, paras)) {
            return kind.make(port, paras);
        }
    }
    platform::note(
        "the port names no transport: USB, USBn, or COMn (no leading zero) or a serial "
        "device's absolute path with a rate of " +
        platform::serialRateList() + " as parameter");
    return nullptr;
}

std::string serialLinePath(const std::string& port, const std::string& paras) {
    if (!namesSerialLine(port, paras)) {
        return std::string();
    }
    return platform::isSerialDevicePath(port) ? port : platform::comPortPath(portNumberOf(port));
}

}  // namespace transport
}  // namespace qk
