#ifndef QKEMU_ENDPOINTS_UHIDDESCRIPTOR_H
#define QKEMU_ENDPOINTS_UHIDDESCRIPTOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <qkemu/Emulator.h>

namespace qkemu {

// What the kernel HID front ends (uhid, USB/IP) declare and how a misshapen
// device answers, in one place.

// The readers' report descriptor: feature report 6 of 254 bytes; the
// interrupt model adds input report 1 and output report 2 of 63 bytes. A
// wrong-descriptor device declares only a feature report 5 of 8 bytes.
std::vector<uint8_t> reportDescriptor(bool interrupt, UhidShape shape);
// The identifiers of the one model with an interrupt pipe.
bool isInterruptModel(const UsbIdentity& identity);
// How many bytes of a report of `size` a misshapen device hands over.
size_t shapedSize(size_t size, UhidShape shape);
// Whether a device of this shape serves the readers' reports at all.
inline bool servesReaderReports(UhidShape shape) {
    return shape != UhidShape::kWrongDescriptor;
}

}  // namespace qkemu

#endif
