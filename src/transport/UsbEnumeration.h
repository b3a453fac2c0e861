#ifndef QK_TRANSPORT_USBENUMERATION_H
#define QK_TRANSPORT_USBENUMERATION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Hid.h"
#include "protocol/Transport.h"

namespace qk {
namespace transport {

// A HID device that passed every acceptance check, still open.
struct AcceptedDevice {
    std::unique_ptr<platform::HidDevice> device;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
};

// How the walk over the HID interfaces ended.
enum class WalkEnd {
    kTaken,   // the visitor kept a device
    kNoMore,  // every interface seen, none kept
    kFailed,  // device set, a path or a device's identifiers unreadable
};

// Offers every accepted reader, in enumeration order, to `visit`, which
// either takes the device (moves it out, returns true) or leaves it to be
// closed here (returns false). Rejected devices are closed and skipped.
WalkEnd forEachAcceptedDevice(platform::Hid& hid,
                              const std::function<bool(AcceptedDevice&)>& visit);

// The generation and sequence-check setting an accepted reader's strings
// announce, as the generations' USB rows give them.
protocol::AnnouncedIdentity identify(const std::u16string& manufacturer,
                                     const std::u16string& product);

}  // namespace transport
}  // namespace qk

#endif
