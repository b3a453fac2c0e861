#include "transport/UsbEnumeration.h"

#include "protocol/Transport.h"

namespace qk {
namespace reader {
namespace readerimpl {

namespace {

using protocol::kGenerationDp;
using protocol::kGenerationRp;

struct UsbId {
    uint16_t vendorId;
    uint16_t productId;
};

constexpr UsbId kSupportedIds[] = {
    {0x10C4, 0x6E21},  // Silicon Laboratories
    {0x0483, 0x514B},  // STMicroelectronics
};

constexpr const char16_t* kManufacturerTorvane = u"Torvane";
constexpr const char16_t* kManufacturerSlab = u"SLAB";

struct IdentificationRow {
    const char16_t* manufacturer;
    const char16_t* product;  // null: any product
    Identification identification;
};

// First matching row wins.
constexpr IdentificationRow kIdentificationTable[] = {
    {kManufacturerSlab, nullptr, {kGenerationDp, 0}},
    {kManufacturerTorvane, u"K9", {kGenerationDp, 0}},
    {kManufacturerTorvane, u"Card Reader", {kGenerationRp, 0}},
    {kManufacturerTorvane, nullptr, {kGenerationRp, 1}},
};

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

void closeDevice(AcceptedDevice& candidate) {
    if (candidate.device) {
        candidate.device->close();
        candidate.device.reset();
    }
}

}  // namespace

Identification identify(const std::u16string& manufacturer, const std::u16string& product) {
    for (const IdentificationRow& row : kIdentificationTable) {
        if (manufacturer == row.manufacturer &&
            (row.product == nullptr || product == row.product)) {
            return row.identification;
        }
    }
    // Only accepted manufacturers get here, and the table covers both.
    return {kGenerationRp, 1};
}

WalkEnd forEachAcceptedDevice(platform::Hid& hid,
                              const std::function<bool(AcceptedDevice&)>& visit) {
    const std::unique_ptr<platform::HidDeviceSet> set = hid.devices();
    if (!set) {
        return WalkEnd::kFailed;
    }
    for (;;) {
        std::string path;
        const platform::HidDeviceSet::Next next = set->next(path);
        if (next == platform::HidDeviceSet::Next::kNoMore) {
            return WalkEnd::kNoMore;
        }
        if (next == platform::HidDeviceSet::Next::kPathFailed) {
            return WalkEnd::kFailed;
        }
        AcceptedDevice candidate;
        // A device another driver holds exclusively is simply not ours.
        candidate.device = hid.open(path);
        if (!candidate.device) {
            continue;
        }
        if (!candidate.device->getAttributes(candidate.vendorId, candidate.productId)) {
            closeDevice(candidate);
            return WalkEnd::kFailed;
        }
        if (!isSupported(candidate.vendorId, candidate.productId)) {
            closeDevice(candidate);
            continue;
        }
        if (!candidate.device->getManufacturer(candidate.manufacturer) ||
            !candidate.device->getProduct(candidate.product) ||
            !candidate.device->getSerialNumber(candidate.serialNumber) ||
            !isAcceptedManufacturer(candidate.manufacturer)) {
            closeDevice(candidate);
            continue;
        }
        if (visit(candidate)) {
            return WalkEnd::kTaken;
        }
        closeDevice(candidate);
    }
}

}  // namespace readerimpl
}  // namespace reader
}  // namespace qk
