/*
 * Gathers what can be told of a reader from two sources: its answers over the open handle, and the
 * text of its device name. readFacts() does the asking and calls the name parsers; the remaining
 * functions work on strings alone and need no reader.
 */
#include "pcsc/ReaderFacts.h"

#include <qkreader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qk {
namespace pcsc {

namespace {

constexpr uint32_t kChannelSerial = 0x0001;
constexpr uint32_t kChannelUsb = 0x0020;
constexpr size_t kTextRoom = 257;  // the library writes at most 256 bytes and a NUL

// The mask keeps a large number out of the type half: type 0x20 with number 0x0105 gives
// 0x00200105.
uint32_t channel(uint32_t type, uint32_t number) {
    return type << 16 | (number & 0xFFFF);
}

}  // namespace

// Only the version is required. Without a serial number or USB identifiers those fields keep what
// the caller passed in.
bool readFacts(const ReaderAccess& reader, ReaderFacts& facts) {
    char text[kTextRoom] = {};
    if (qkDevGetHardwareVer(reader.handle, text) < 0) {
        return false;
    }
    facts.version.assign(text, strnlen(text, sizeof text - 1));
    // Cleared so that no rest of the version text can end up in the serial number.
    std::memset(text, 0, sizeof text);
    if (qkDevGetSerialNumber(reader.handle, text) >= 0) {
        facts.serial.assign(text, strnlen(text, sizeof text - 1));
    }
    facts.maxApdu = reader.generation != nullptr ? reader.generation->slots.maxApdu : 0;
    const std::string& name = reader.deviceName != nullptr ? *reader.deviceName : std::string();
    facts.channelId = channelIdOf(name);
    uint16_t vendor = 0;
    uint16_t product = 0;
    if (usbIdsOf(name, vendor, product)) {
        facts.usbVendor = vendor;
        facts.usbProduct = product;
    }
    return true;
}

// Goes from the most specific form to the least. COM3 gives 0x00010003; a full libudev name ending
// in 001/005 gives bus 1, device 5 and so 0x00200105; other usb names get number 0.
uint32_t channelIdOf(const std::string& deviceName) {
    unsigned number = 0;
    if ((deviceName.compare(0, 3, "COM") == 0 || deviceName.compare(0, 3, "com") == 0) &&
        std::sscanf(deviceName.c_str() + 3, "%u", &number) == 1) {
        return channel(kChannelSerial, number);
    }
    unsigned vendor = 0, product = 0, bus = 0, device = 0;
    if (std::sscanf(deviceName.c_str(), "usb:%x/%x:libudev:%*u:/dev/bus/usb/%u/%u", &vendor,
                    &product, &bus, &device) == 4) {
        return channel(kChannelUsb, bus << 8 | (device & 0xFF));
    }
    if (deviceName.compare(0, 3, "usb") == 0 || deviceName.compare(0, 3, "USB") == 0) {
        return channel(kChannelUsb, 0);
    }
    return channel(kChannelSerial, 0);  // a serial device by its path
}

// The outputs are written only when both numbers parse.
bool usbIdsOf(const std::string& deviceName, uint16_t& vendor, uint16_t& product) {
    unsigned v = 0, p = 0;
    if (std::sscanf(deviceName.c_str(), "usb:%4x/%4x", &v, &p) != 2) {
        return false;
    }
    vendor = static_cast<uint16_t>(v);
    product = static_cast<uint16_t>(p);
    return true;
}

uint32_t versionNumberOf(const std::string& version) {
    // The last V counts, as the model name may hold one too. V2.13 gives 0x020D0000; the low 16
    // bits stay 0.
    const size_t mark = version.find_last_of("Vv");
    unsigned major = 0, minor = 0;
    if (mark == std::string::npos ||
        std::sscanf(version.c_str() + mark + 1, "%u.%u", &major, &minor) != 2) {
        return 0;
    }
    return (major & 0xFF) << 24 | (minor & 0xFF) << 16;
}

// Without a space, find() gives npos and the whole text is the model.
std::string modelOf(const std::string& version) {
    return version.substr(0, version.find(' '));
}

}  // namespace pcsc
}  // namespace qk
