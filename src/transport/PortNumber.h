#ifndef QK_TRANSPORT_PORTNUMBER_H
#define QK_TRANSPORT_PORTNUMBER_H

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include "platform/SerialRates.h"

namespace qk {
namespace transport {

constexpr size_t kPortPrefixLength = 3;  // "COM", "USB"

// The number after a port text's prefix, read up to the first non-digit; 0
// when there is none. It saturates rather than overflows, so an absurdly long
// number still names no port and no device.
inline int portNumberOf(const std::string& port) {
    constexpr long long kLargest = 0x7FFFFFFF;
    long long number = 0;
    for (size_t i = kPortPrefixLength; i < port.size() && number <= kLargest; ++i) {
        if (port[i] < '0' || port[i] > '9') {
            break;
        }
        number = number * 10 + (port[i] - '0');
    }
    return static_cast<int>(std::min(number, kLargest));
}

// The serial line rates the readers support.
inline bool isSupportedSerialRate(long rate) {
    return platform::isSerialRate(rate);
}

}  // namespace transport
}  // namespace qk

#endif
