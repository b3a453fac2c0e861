#include "UhidDescriptor.h"

#include <algorithm>

namespace qkemu {

namespace {

constexpr uint16_t kInterruptVendor = 0x0483;
constexpr uint16_t kInterruptProduct = 0x514B;
// Misshapen answers: a report cut short, and one that runs past its size.
constexpr size_t kShortReportSize = 16;
constexpr size_t kLongReportSize = 400;

// Vendor-defined page; one application collection holding report 6 as a
// feature of 254 bytes.
const std::vector<uint8_t> kFeatureReports = {
    0x06, 0x00,
    0xFF,                    // usage page (vendor)
    0x09, 0x01,              // usage 1
    0xA1, 0x01,              // collection (application)
    0x85, kFeatureReportId,  //   report id 6
    0x09, 0x01,              //   usage 1
    0x15, 0x00,              //   logical minimum 0
    0x26, 0xFF,
    0x00,        //   logical maximum 255
    0x75, 0x08,  //   8-bit fields
    0x95, 0xFE,  //   254 of them
    0xB1, 0x02,  //   feature (data, variable, absolute)
};
const std::vector<uint8_t> kInterruptReports = {
    0x85, kInputReportId,   //   report id 1
    0x09, 0x02,             //   usage 2
    0x95, 0x3F,             //   63 bytes
    0x81, 0x02,             //   input (data, variable, absolute)
    0x85, kOutputReportId,  //   report id 2
    0x09, 0x03,             //   usage 3
    0x95, 0x3F,             //   63 bytes
    0x91, 0x02,             //   output (data, variable, absolute)
};
const std::vector<uint8_t> kWrongReports = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x09, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0xB1, 0x02,
};
constexpr uint8_t kEndCollection = 0xC0;

}  // namespace

std::vector<uint8_t> reportDescriptor(bool interrupt, UhidShape shape) {
    std::vector<uint8_t> descriptor = servesReaderReports(shape) ? kFeatureReports : kWrongReports;
    if (interrupt && servesReaderReports(shape)) {
        descriptor.insert(descriptor.end(), kInterruptReports.begin(), kInterruptReports.end());
    }
    descriptor.push_back(kEndCollection);
    return descriptor;
}

bool isInterruptModel(const UsbIdentity& identity) {
    return identity.vendorId == kInterruptVendor && identity.productId == kInterruptProduct;
}

size_t shapedSize(size_t size, UhidShape shape) {
    switch (shape) {
        case UhidShape::kShortReports:
            return std::min(size, kShortReportSize);
        case UhidShape::kLongReports:
            return kLongReportSize;
        default:
            return size;
    }
}

}  // namespace qkemu
