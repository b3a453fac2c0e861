#include "platform/PortNames.h"

#include <sys/stat.h>

#include <cstdlib>

namespace qk {
namespace platform {

namespace {

constexpr const char* kPortDirVariable = "QK_PORT_DIR";
constexpr const char* kDefaultPortDir = "/dev/qkreader";
constexpr const char* kSystemPortPrefix = "/dev/ttyS";

std::string portDirectory() {
    const char* const dir = std::getenv(kPortDirVariable);
    return (dir != nullptr && dir[0] != '\0') ? dir : kDefaultPortDir;
}

}  // namespace

std::string comPortPath(int number) {
    const std::string alias = portDirectory() + "/com" + std::to_string(number);
    // lstat, not stat: a dangling link (an emulator that went away) must make
    // the open fail, not silently fall through to a real serial port.
    struct stat info {};
    if (::lstat(alias.c_str(), &info) == 0) {
        return alias;
    }
    return kSystemPortPrefix + std::to_string(number - 1);
}

bool isSerialDevicePath(const std::string& port) {
    return port.size() > 1 && port[0] == '/';
}

}  // namespace platform
}  // namespace qk
