#include "platform/posix/UdevHid.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qk {
namespace platform {
namespace posix {

namespace {

// Each walk and each look-up has its own context: libudev's objects are not
// to be shared between threads, and two threads may enumerate at once.
struct UdevUnref {
    void operator()(struct udev* context) const { ::udev_unref(context); }
};
struct EnumerateUnref {
    void operator()(udev_enumerate* walk) const { ::udev_enumerate_unref(walk); }
};
struct DeviceUnref {
    void operator()(udev_device* device) const { ::udev_device_unref(device); }
};
using Context = std::unique_ptr<struct udev, UdevUnref>;
using Enumerate = std::unique_ptr<udev_enumerate, EnumerateUnref>;
using Device = std::unique_ptr<udev_device, DeviceUnref>;

constexpr char16_t kReplacement = 0xFFFD;
// The longest string a HID string getter hands out: 126 UTF-16 units of a USB
// string descriptor and one more, as the buffers of the other systems hold.
constexpr size_t kLongestString = 127;

// "BUS:VENDOR:PRODUCT" in hex, as the HID device's HID_ID property has it
// (0003:000010C4:00006E21).
bool parseHidId(const char* text, uint16_t& vendorId, uint16_t& productId) {
    unsigned long fields[3];
    const char* at = text;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        fields[i] = std::strtoul(at, &end, 16);
        if (end == at || (i < 2 && *end != ':') || (i == 2 && *end != '\0')) {
            return false;
        }
        at = end + 1;
    }
    if (fields[1] > 0xFFFF || fields[2] > 0xFFFF) {
        return false;
    }
    vendorId = static_cast<uint16_t>(fields[1]);
    productId = static_cast<uint16_t>(fields[2]);
    return true;
}

// A value libudev gives (null when the device has gone, or lacks it), kept as
// UTF-16 in `text`.
bool takeString(const char* value, std::u16string& text) {
    if (value == nullptr) {
        return false;
    }
    text = utf8ToUtf16(value);
    if (text.size() > kLongestString) {
        text.resize(kLongestString);
    }
    return true;
}

// The code point of a UTF-8 sequence starting at `at`; how many bytes it took
// in `length`. 0xFFFD (one byte) for anything malformed.
char32_t decodeOne(const unsigned char* at, size_t left, size_t& length) {
    length = 1;
    const unsigned char lead = at[0];
    if (lead < 0x80) {
        return lead;
    }
    size_t extra;
    char32_t code;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    if (extra >= left) {
        return kReplacement;
    }
    for (size_t i = 1; i <= extra; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return kReplacement;
        }
        code = (code << 6) | (at[i] & 0x3F);
    }
    // Over-long forms, surrogates and values past Unicode are not characters.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return kReplacement;
    }
    length = 1 + extra;
    return code;
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const char32_t code = decodeOne(bytes + i, text.size() - i, length);
        i += length;
        if (code < 0x10000) {
            out.push_back(static_cast<char16_t>(code));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

bool hidrawNodes(std::vector<std::string>& nodes) {
    nodes.clear();
    const Context context(::udev_new());
    if (!context) {
        return false;
    }
    const Enumerate walk(::udev_enumerate_new(context.get()));
    if (!walk || ::udev_enumerate_add_match_subsystem(walk.get(), "hidraw") < 0) {
        return false;
    }
    // A failed scan (no hidraw devices at all on some systems) is an empty list.
    ::udev_enumerate_scan_devices(walk.get());
    for (udev_list_entry* entry = ::udev_enumerate_get_list_entry(walk.get()); entry != nullptr;
         entry = ::udev_list_entry_get_next(entry)) {
        const char* const syspath = ::udev_list_entry_get_name(entry);
        if (syspath == nullptr) {
            continue;
        }
        // Gone since the scan: no device object, or one without its node.
        const Device device(::udev_device_new_from_syspath(context.get(), syspath));
        const char* const node = device ? ::udev_device_get_devnode(device.get()) : nullptr;
        if (node != nullptr) {
            nodes.emplace_back(node);
        }
    }
    return true;
}

bool identityOf(dev_t devnum, HidrawIdentity& identity) {
    const Context context(::udev_new());
    if (!context) {
        return false;
    }
    const Device hidraw(::udev_device_new_from_devnum(context.get(), 'c', devnum));
    if (!hidraw) {
        return false;
    }
    // Parents belong to their child and are released with it.
    udev_device* const hid =
        ::udev_device_get_parent_with_subsystem_devtype(hidraw.get(), "hid", nullptr);
    const char* const hidId =
        hid != nullptr ? ::udev_device_get_property_value(hid, "HID_ID") : nullptr;
    HidrawIdentity found;
    if (hidId == nullptr || !parseHidId(hidId, found.vendorId, found.productId)) {
        return false;
    }
    // The serial number as the HID driver took it from the device.
    found.hasSerialNumber =
        takeString(::udev_device_get_property_value(hid, "HID_UNIQ"), found.serialNumber);
    udev_device* const usb =
        ::udev_device_get_parent_with_subsystem_devtype(hidraw.get(), "usb", "usb_device");
    if (usb != nullptr) {
        found.hasManufacturer =
            takeString(::udev_device_get_sysattr_value(usb, "manufacturer"), found.manufacturer);
        found.hasProduct =
            takeString(::udev_device_get_sysattr_value(usb, "product"), found.product);
    }
    identity = std::move(found);
    return true;
}

}  // namespace posix
}  // namespace platform
}  // namespace qk
