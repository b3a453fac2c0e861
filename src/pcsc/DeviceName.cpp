/*
 * Sorts a reader's device name into one of four forms and splits it into a port text and a
 * parameter text. The forms are tested in a fixed order, because a hot-plug name also begins like
 * a plain USB name. Only the hot-plug form touches the system: it takes bus and device numbers
 * from the name and searches sysfs for the matching serial number.
 */
#include "pcsc/DeviceName.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace qk {
namespace pcsc {

namespace {

constexpr size_t kPrefixLength = 3;
constexpr const char* kHotplugPrefix = "usb:";
constexpr const char* kHotplugBusPrefix = "/dev/bus/usb/";
// Four characters of "usb:" and four of vendor number put the slash at index 8.
constexpr size_t kHotplugSlash = 8;  // usb:vvvv/pppp

// The slash tells a hot-plug name from "usb:" with a serial number: "usb:SN001" has '1' at index 8
// and is left to the plain USB form.
bool isHotplugName(const std::string& name) {
    return name.compare(0, std::string(kHotplugPrefix).size(), kHotplugPrefix) == 0 &&
           name.size() > kHotplugSlash && name[kHotplugSlash] == '/';
}

bool allDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Accepts all upper or all lower case, so "Com1" matches neither spelling.
bool hasPrefix(const std::string& text, const char* upper, const char* lower) {
    return text.compare(0, kPrefixLength, upper) == 0 || text.compare(0, kPrefixLength, lower) == 0;
}

// One line of a sysfs attribute, without its newline; empty when unreadable.
std::string attribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The serial number of the USB device at bus/device numbers (bus, device).
std::string serialOfBusDevice(const std::string& sysfsUsb, long bus, long device) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sysfsUsb.c_str()), ::closedir);
    if (!dir) {
        return std::string();
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string base = sysfsUsb + "/" + entry->d_name;
        const std::string busText = attribute(base + "/busnum");
        const std::string deviceText = attribute(base + "/devnum");
        // Compared as numbers, since the device path pads with zeros: "004" matches a devnum of
        // "4". Base 10 keeps "010" from being read as octal. Entries without both numbers, such as
        // USB interfaces, are passed over.
        if (allDigits(busText) && allDigits(deviceText) &&
            std::strtol(busText.c_str(), nullptr, 10) == bus &&
            std::strtol(deviceText.c_str(), nullptr, 10) == device) {
            return attribute(base + "/serial");
        }
    }
    return std::string();
}

// usb:vvvv/pppp:libudev:0:/dev/bus/usb/BBB/DDD
bool hotplugTexts(const std::string& name, PortTexts& texts, const std::string& sysfsUsb) {
    // Set first, so that a name without usable bus numbers, or a device without a serial, still
    // succeeds with empty parameters.
    texts.port = "USB";
    texts.paras.clear();
    const size_t at = name.find(kHotplugBusPrefix);
    if (at == std::string::npos) {
        return true;
    }
    const std::string numbers = name.substr(at + std::string(kHotplugBusPrefix).size());
    const size_t slash = numbers.find('/');
    if (slash == std::string::npos) {
        return true;
    }
    const std::string bus = numbers.substr(0, slash);
    const std::string device = numbers.substr(slash + 1);
    if (allDigits(bus) && allDigits(device)) {
        texts.paras = serialOfBusDevice(sysfsUsb, std::strtol(bus.c_str(), nullptr, 10),
                                        std::strtol(device.c_str(), nullptr, 10));
    }
    return true;
}

}  // namespace

bool portTextsOf(const std::string& deviceName, PortTexts& texts, const std::string& sysfsUsb) {
    if (isHotplugName(deviceName)) {
        return hotplugTexts(deviceName, texts, sysfsUsb);
    }
    if (!deviceName.empty() && deviceName[0] == '/') {
        // Device paths may hold colons themselves (by-path links), so only a
        // trailing ":<digits>" is a rate.
        const size_t colon = deviceName.rfind(':');
        // "/dev/ttyUSB0:9600" splits into path and rate; a link ending in "0:1:1.0-port0" stays
        // whole, as "1.0-port0" is not all digits.
        if (colon != std::string::npos && allDigits(deviceName.substr(colon + 1))) {
            texts.port = deviceName.substr(0, colon);
            texts.paras = deviceName.substr(colon + 1);
        } else {
            texts.port = deviceName;
            texts.paras = kDefaultRate;
        }
        // Refuses a bare "/", with or without a rate.
        return texts.port.size() > 1;
    }
    // Split at the first colon: "COM3:" gives head "COM3" and an empty tail, hence the default
    // rate.
    const size_t colon = deviceName.find(':');
    const std::string head = deviceName.substr(0, colon);
    const std::string tail =
        colon == std::string::npos ? std::string() : deviceName.substr(colon + 1);
    if (hasPrefix(head, "COM", "com")) {
        texts.port = head;
        texts.paras = tail.empty() ? kDefaultRate : tail;
        return true;
    }
    if (hasPrefix(head, "USB", "usb")) {
        texts.port = head;
        texts.paras = tail;
        return true;
    }
    return false;
}

}  // namespace pcsc
}  // namespace qk
