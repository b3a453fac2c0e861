#ifndef QK_PLATFORM_HID_H
#define QK_PLATFORM_HID_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qk {
namespace platform {

// One open HID device interface. Strings are UTF-16.
class HidDevice {
  public:
    virtual ~HidDevice() = default;
    virtual bool getAttributes(uint16_t& vendorId, uint16_t& productId) = 0;
    virtual bool getManufacturer(std::u16string& text) = 0;
    // The string with descriptor index 2.
    virtual bool getProduct(std::u16string& text) = 0;
    virtual bool getSerialNumber(std::u16string& text) = 0;
    // `report[0]` is the report identifier; `length` counts it.
    virtual bool setFeature(const uint8_t* report, size_t length) = 0;
    // `report[0]` holds the identifier asked for; filled on success.
    virtual bool getFeature(uint8_t* report, size_t length) = 0;
    // Discards the queue of input reports not yet read.
    virtual bool flushInput() = 0;
    // Output report (report[0] is its identifier). Returns the bytes written,
    // or -1 on failure or when nothing is written within `timeoutMs`.
    virtual int writeOutput(const uint8_t* report, size_t length, int timeoutMs) = 0;
    // One input report into `report` (identifier first). Returns the bytes
    // read, 0 when none arrived within `timeoutMs`, -1 on failure.
    virtual int readInput(uint8_t* report, size_t length, int timeoutMs) = 0;
    // Abandons pending I/O.
    virtual void cancelIo() = 0;
    // True once the device has left the system, so that the failure just
    // seen will not pass however long it is retried. Systems that cannot
    // tell say false, and a failing device is then retried until its time-out.
    virtual bool gone() { return false; }
    // False when the system refuses to close the device.
    virtual bool close() = 0;
};

// The set of present HID interfaces, walked in order.
class HidDeviceSet {
  public:
    enum class Next { kPath, kNoMore, kPathFailed };
    virtual ~HidDeviceSet() = default;
    // The next interface's path. kNoMore also covers a failed enumeration.
    virtual Next next(std::string& path) = 0;
};

// The HID services of the system.
class Hid {
  public:
    virtual ~Hid() = default;
    // Null when the set of devices cannot be obtained.
    virtual std::unique_ptr<HidDeviceSet> devices() = 0;
    // Opens a path for reading and writing, shared; null when refused.
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// The process-wide HID services: the system's unless replaced.
Hid& hid();
// Replaces the process-wide services (tests, the emulator); null restores the
// system's. The caller keeps ownership and keeps the object alive while set.
// Internal: not part of the library's exported interface.
void setHid(Hid* services);

}  // namespace platform
}  // namespace qk

#endif
