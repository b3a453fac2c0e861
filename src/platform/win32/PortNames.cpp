#include "platform/PortNames.h"

namespace qk {
namespace platform {

namespace {

constexpr int kHighestShortName = 9;
// The system knows COM1 to COM9 by their plain names; from COM10 on only the
// device-path form reaches the port.
constexpr const char* kShortPrefix = "COM";
constexpr const char* kDevicePathPrefix = "\\\\.\\COM";

}  // namespace

std::string comPortPath(int number) {
    const char* const prefix = number <= kHighestShortName ? kShortPrefix : kDevicePathPrefix;
    return prefix + std::to_string(number);
}

bool isSerialDevicePath(const std::string&) {
    return false;
}

}  // namespace platform
}  // namespace qk
