#include "pcsc/Attributes.h"

#include <cstring>
#include <string>

#include "pcsc/ReaderFacts.h"

namespace qk {
namespace pcsc {

namespace {

// The maker's name, as the readers show it on their idle screen.
constexpr char kVendor[] = "Torvane";

// Texts go out with their NUL, as PC/SC drivers give them.
RESPONSECODE text(const std::string& value, DWORD* length, UCHAR* out) {
    const DWORD size = static_cast<DWORD>(value.size() + 1);
    if (*length < size) {
        *length = size;
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (out != nullptr) {
        std::memcpy(out, value.c_str(), size);
    }
    *length = size;
    return IFD_SUCCESS;
}

RESPONSECODE number(uint32_t value, DWORD* length, UCHAR* out) {
    if (*length < 4) {
        *length = 4;
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (out != nullptr) {
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<UCHAR>(value >> (8 * i));  // a DWORD in host order
        }
    }
    *length = 4;
    return IFD_SUCCESS;
}

}  // namespace

RESPONSECODE readerAttribute(ReaderChannel& reader, int pcscSlot, DWORD tag, DWORD* length,
                             UCHAR* value) {
    switch (tag) {
        case SCARD_ATTR_VENDOR_NAME:
        case SCARD_ATTR_VENDOR_IFD_TYPE:
        case SCARD_ATTR_VENDOR_IFD_VERSION:
        case SCARD_ATTR_VENDOR_IFD_SERIAL_NO:
        case SCARD_ATTR_CHANNEL_ID:
        case SCARD_ATTR_MAXINPUT:
            break;
        default:
            return IFD_ERROR_TAG;
    }
    if (length == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    if (tag == SCARD_ATTR_VENDOR_NAME) {
        return text(kVendor, length, value);
    }
    return reader.withReader(pcscSlot, [&](const ReaderAccess& access) -> RESPONSECODE {
        ReaderFacts facts;
        if (!readFacts(access, facts)) {
            return IFD_COMMUNICATION_ERROR;
        }
        switch (tag) {
            case SCARD_ATTR_VENDOR_IFD_TYPE:
                return text(modelOf(facts.version), length, value);
            case SCARD_ATTR_VENDOR_IFD_VERSION:
                return number(versionNumberOf(facts.version), length, value);
            case SCARD_ATTR_VENDOR_IFD_SERIAL_NO:
                return text(facts.serial, length, value);
            case SCARD_ATTR_CHANNEL_ID:
                return number(facts.channelId, length, value);
            default:
                return number(static_cast<uint32_t>(facts.maxApdu), length, value);
        }
    });
}

}  // namespace pcsc
}  // namespace qk
