#ifndef QK_PCSC_READERFACTS_H
#define QK_PCSC_READERFACTS_H

// What a reader says of itself, as PC/SC's attributes and the PIN pad's
// properties give it: read from the reader (its version and serial number)
// and from how it was reached.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pcsc/ReaderAccess.h"

namespace qk {
namespace pcsc {

struct ReaderFacts {
    std::string version;  // the reader's version text, "QKRP-EMU V1.00"
    std::string serial;
    size_t maxApdu = 0;      // the longest command APDU one exchange carries
    uint32_t channelId = 0;  // SCARD_ATTR_CHANNEL_ID: 0xDDDDCCCC
    std::optional<uint16_t> usbVendor, usbProduct;
};

// The PIN pad of both generations: up to 12 digits, an LCD of four lines of
// sixteen characters, the entry ending at the maximum length or with Enter.
constexpr int kPadMinDigits = 1;
constexpr int kPadMaxDigits = 12;
constexpr uint16_t kLcdLayout = 0x0410;  // lines in the high byte, characters in the low one
constexpr uint8_t kPadValidation = 0x03;
// The time-out the reader applies when a request names none, in seconds.
constexpr int kDefaultPinSeconds = 30;

// False when the reader does not answer its version.
bool readFacts(const ReaderAccess& reader, ReaderFacts& facts);

// SCARD_ATTR_CHANNEL_ID of a DEVICENAME: a serial line (type 1, the COM
// number) or USB (type 0x20, bus and device number when pcscd names them).
uint32_t channelIdOf(const std::string& deviceName);
// The USB identifiers a hot-plug DEVICENAME (usb:vvvv/pppp:...) names.
bool usbIdsOf(const std::string& deviceName, uint16_t& vendor, uint16_t& product);

// The reader's firmware version as PC/SC's DWORD 0xMMmmbbbb, from a version
// text ending in V<major>.<minor>; 0 when there is none.
uint32_t versionNumberOf(const std::string& version);
// The model, the version text before its first space.
std::string modelOf(const std::string& version);

}  // namespace pcsc
}  // namespace qk

#endif
