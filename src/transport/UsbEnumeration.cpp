#include "transport/UsbEnumeration.h"

#include <string>

#include "platform/OpenReport.h"
#include "protocol/Generation.h"
#include "protocol/Transport.h"

namespace qk {
namespace transport {

namespace {

struct UsbId {
    uint16_t vendorId;
    uint16_t productId;
};

// Vendor and product are matched as a pair: the vendor of one row with the product of the other is
// not supported.
constexpr UsbId kSupportedIds[] = {
    {0x10C4, 0x6E21},  // Silicon Laboratories
    {0x0483, 0x514B},  // STMicroelectronics
};

constexpr const char16_t* kManufacturerTorvane = u"Torvane";
constexpr const char16_t* kManufacturerSlab = u"SLAB";

bool isSupported(uint16_t vendorId, uint16_t productId) {
    for (const UsbId& id : kSupportedIds) {
        if (id.vendorId == vendorId && id.productId == productId) {
            return true;
        }
    }
    return false;
}

bool isAcceptedManufacturer(const std::u16string& manufacturer) {
    return manufacturer == kManufacturerTorvane || manufacturer == kManufacturerSlab;
}

constexpr const char* kUdevHint =
    "the udev rule 60-qkreader.rules (see the README) gives this user access to the readers; "
    "re-plug the reader after installing it";

// How far the devices of one walk got, for the report of a failed open.
struct WalkCount {
    int seen = 0;
    int unopened = 0;
    int supported = 0;
    int accepted = 0;

    void report() const {
        // A walk outside an open (the device list) has nobody to tell.
        if (!platform::collecting()) {
            return;
        }
        platform::note(std::to_string(seen) + " HID devices seen, " + std::to_string(unopened) +
                       " could not be opened, " + std::to_string(supported) +
                       " with a reader's identifier (10C4:6E21, 0483:514B), " +
                       std::to_string(accepted) + " accepted as readers");
        if (unopened > 0 && accepted == 0) {
            platform::note("a reader among the devices that could not be opened: " +
                           std::string(kUdevHint));
        } else if (seen == 0) {
            platform::note("no HID device at all: is the reader plugged in? " +
                           std::string(kUdevHint));
        }
    }
};

// The check for null lets a visitor move the device out and still return false.
void closeDevice(AcceptedDevice& candidate) {
    if (candidate.device) {
        candidate.device->close();
        candidate.device.reset();
    }
}

}  // namespace

protocol::AnnouncedIdentity identify(const std::u16string& manufacturer,
                                     const std::u16string& product) {
    // Rows that name a product first, then those that take any product of
    // their maker.
    for (const bool named : {true, false}) {
        for (const protocol::Generation* generation : protocol::kGenerations) {
            for (size_t i = 0; i < generation->usbRows; ++i) {
                const protocol::UsbIdentity& row = generation->usb[i];
                if ((row.product != nullptr) == named && manufacturer == row.manufacturer &&
                    (row.product == nullptr || product == row.product)) {
                    return {true, generation->tag, row.sequenceCheck != 0};
                }
            }
        }
    }
    // Only accepted manufacturers get here, and the rows cover both.
    return {true, protocol::kGenerationRp, true};
}

WalkEnd forEachAcceptedDevice(platform::Hid& hid,
                              const std::function<bool(AcceptedDevice&)>& visit) {
    const std::unique_ptr<platform::HidDeviceSet> set = hid.devices();
    if (!set) {
        platform::note("the system's list of HID devices is not available");
        return WalkEnd::kFailed;
    }
    WalkCount count;
    for (;;) {
        std::string path;
        const platform::HidDeviceSet::Next next = set->next(path);
        if (next == platform::HidDeviceSet::Next::kNoMore) {
            count.report();
            return WalkEnd::kNoMore;
        }
        if (next == platform::HidDeviceSet::Next::kPathFailed) {
            platform::note("the path of a HID device could not be read");
            return WalkEnd::kFailed;
        }
        ++count.seen;
        AcceptedDevice candidate;
        // A device another driver holds exclusively is simply not ours.
        candidate.device = hid.open(path);
        if (!candidate.device) {
            ++count.unopened;
            continue;
        }
        if (!candidate.device->getAttributes(candidate.vendorId, candidate.productId)) {
            // A device leaving the bus while the walk passes it is simply no
            // longer there; only a present device's unreadable identifiers
            // end the walk.
            const bool gone = candidate.device->gone();
            closeDevice(candidate);
            if (gone) {
                continue;
            }
            return WalkEnd::kFailed;
        }
        if (!isSupported(candidate.vendorId, candidate.productId)) {
            closeDevice(candidate);
            continue;
        }
        ++count.supported;
        if (!candidate.device->getManufacturer(candidate.manufacturer) ||
            !candidate.device->getProduct(candidate.product) ||
            !candidate.device->getSerialNumber(candidate.serialNumber) ||
            !isAcceptedManufacturer(candidate.manufacturer)) {
            closeDevice(candidate);
            continue;
        }
        ++count.accepted;
        if (visit(candidate)) {
            return WalkEnd::kTaken;
        }
        closeDevice(candidate);
    }
}

}  // namespace transport
}  // namespace qk
