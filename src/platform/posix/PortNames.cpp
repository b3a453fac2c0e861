#include "platform/PortNames.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/OpenReport.h"

namespace qk {
namespace platform {

namespace {

constexpr const char* kPortDirVariable = "QK_PORT_DIR";
constexpr const char* kDefaultPortDir = "/dev/qkreader";
constexpr const char* kSystemPortPrefix = "/dev/ttyS";

// The port directory, and whether the caller chose it.
std::string portDirectory(bool& chosen) {
    const char* const dir = std::getenv(kPortDirVariable);
    chosen = dir != nullptr && dir[0] != '\0';
    return chosen ? dir : kDefaultPortDir;
}

}  // namespace

std::string comPortPath(int number) {
    bool chosen = false;
    const std::string dir = portDirectory(chosen);
    const std::string alias = dir + "/com" + std::to_string(number);
    // A directory named by QK_PORT_DIR that is not there is a mistake to
    // report, never a reason to probe the system's own serial port.
    if (chosen) {
        struct stat folder {};
        const int error = ::stat(dir.c_str(), &folder) != 0 ? errno
                          : !S_ISDIR(folder.st_mode)        ? ENOTDIR
                                                            : 0;
        if (error != 0) {
            noteError(std::string(kPortDirVariable) + " directory " + dir, error);
            return alias;
        }
    }
    // lstat, not stat: a dangling link (an emulator that went away) must make
    // the open fail, not silently fall through to a real serial port.
    struct stat info {};
    if (::lstat(alias.c_str(), &info) == 0) {
        return alias;
    }
    noteError(alias, errno);
    return kSystemPortPrefix + std::to_string(number - 1);
}

bool isSerialDevicePath(const std::string& port) {
    return port.size() > 1 && port[0] == '/';
}

}  // namespace platform
}  // namespace qk
