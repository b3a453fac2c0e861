#ifndef QK_PLATFORM_SERIALRATES_H
#define QK_PLATFORM_SERIALRATES_H

// The baud rates of the readers' serial lines, listed once: the rates a
// serial port is opened at (the port's parameter text), and which of them a
// reader can be switched to with setBaud. The POSIX and Windows lines, the
// port-text check, the RP reader, the tool and the texts that name the rates
// all read this table.

#include <cstddef>
#include <string>

namespace qk {
namespace platform {

struct SerialRate {
    long baud;
    bool readerSwitches;  // setBaud accepts it
};

// 19200 opens a port but the readers' own line cannot be switched to it.
constexpr SerialRate kSerialRates[] = {
    {1200, true},   {2400, true},  {4800, true},  {9600, true},
    {19200, false}, {38400, true}, {57600, true}, {115200, true},
};
constexpr std::size_t kSerialRateCount = sizeof kSerialRates / sizeof kSerialRates[0];

// Whether a serial port opens at `baud`.
constexpr bool isSerialRate(long baud) {
    for (const SerialRate& rate : kSerialRates) {
        if (rate.baud == baud) {
            return true;
        }
    }
    return false;
}

// Whether a reader's line can be switched to `baud`.
constexpr bool isReaderSwitchableRate(long baud) {
    for (const SerialRate& rate : kSerialRates) {
        if (rate.baud == baud) {
            return rate.readerSwitches;
        }
    }
    return false;
}

// The rates as a person reads them: "1200, 2400, ... 57600 or 115200"; with
// `switchableOnly` just those a reader can be switched to.
inline std::string serialRateList(bool switchableOnly = false) {
    std::string text;
    std::size_t listed = 0;
    std::size_t total = 0;
    for (const SerialRate& rate : kSerialRates) {
        total += !switchableOnly || rate.readerSwitches ? 1 : 0;
    }
    for (const SerialRate& rate : kSerialRates) {
        if (switchableOnly && !rate.readerSwitches) {
            continue;
        }
        ++listed;
        if (listed > 1) {
            text += listed == total ? " or " : ", ";
        }
        text += std::to_string(rate.baud);
    }
    return text;
}

}  // namespace platform
}  // namespace qk

#endif
