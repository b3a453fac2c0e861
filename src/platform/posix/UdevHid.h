#ifndef QK_PLATFORM_POSIX_UDEVHID_H
#define QK_PLATFORM_POSIX_UDEVHID_H

// The HID devices as libudev sees them: the hidraw nodes present, and for one
// node the identifiers and strings of its HID device and of the USB device
// under it. Devices come and go while this runs; whatever has gone by the
// time it is read is reported as missing, never followed.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qk {
namespace platform {
namespace posix {

// What the system tells about one hidraw node's device. A string the device
// does not have (or no USB device under it, as for uhid and Bluetooth) is
// marked unreadable.
struct HidrawIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool hasManufacturer = false;
    bool hasProduct = false;
    bool hasSerialNumber = false;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
};

// The device node paths of the hidraw devices present, in the system's order
// (by device path in sysfs). A device that leaves while the list is made is
// left out. False only when libudev cannot be used at all.
bool hidrawNodes(std::vector<std::string>& nodes);

// The identity of the hidraw character device `devnum`. False when that
// device is gone or its HID identifiers cannot be read.
bool identityOf(dev_t devnum, HidrawIdentity& identity);

// UTF-8 as the kernel gives USB strings, to UTF-16; bytes that are not UTF-8
// become U+FFFD, so a damaged string keeps its length.
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace posix
}  // namespace platform
}  // namespace qk

#endif
