// What names a serial line's device across processes: a USB adapter by its
// identity and serial number, read from sysfs, which stay with it through
// unplugging; anything else by its device number and the moment its node
// was made, so that a device that took the number of an earlier one (a new
// pseudo-terminal, an adapter plugged in later) is not taken for it.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "platform/HintFile.h"

namespace qk {
namespace platform {

namespace {

// The first line of a sysfs attribute; empty when there is none.
std::string attribute(const std::string& dir, const char* name) {
    std::ifstream in(dir + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

// Only the characters that cannot end a field or a line of the hint file.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c > ' ' && c < 0x7F ? c : '_';
    }
    return out;
}

// The USB device the line belongs to, found up the sysfs path of its node,
// with the interface's number (a multi-port adapter has one per line).
std::string usbIdentity(unsigned major, unsigned minor) {
    const std::string node = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
    char* const real = ::realpath(node.c_str(), nullptr);
    if (real == nullptr) {
        return std::string();
    }
    std::string dir = real;
    ::free(real);
    std::string interfaceNumber;
    while (dir.size() > 1) {
        if (interfaceNumber.empty()) {
            interfaceNumber = attribute(dir, "bInterfaceNumber");
        }
        const std::string vendor = attribute(dir, "idVendor");
        const std::string product = attribute(dir, "idProduct");
        if (!vendor.empty() && !product.empty()) {
            const std::string serial = attribute(dir, "serial");
            if (serial.empty()) {
                return std::string();
            }
            return "usb " + printable(vendor) + ":" + printable(product) + " serial " +
                   printable(serial) + " interface " +
                   (interfaceNumber.empty() ? "-" : printable(interfaceNumber));
        }
        dir.erase(dir.rfind('/'));
    }
    return std::string();
}

}  // namespace

std::string serialDeviceIdentity(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return std::string();
    }
    const unsigned major = ::major(info.st_rdev);
    const unsigned minor = ::minor(info.st_rdev);
    const std::string usb = usbIdentity(major, minor);
    if (!usb.empty()) {
        return usb;
    }
    return "device " + std::to_string(major) + ":" + std::to_string(minor) + " since " +
           std::to_string(static_cast<long long>(info.st_ctim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(info.st_ctim.tv_nsec));
}

}  // namespace platform
}  // namespace qk
