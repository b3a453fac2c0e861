/*
 * Answers pcscd's control calls on a reader slot. The table of offered features drives both the
 * list sent to clients and the check of the codes they send back, so the two cannot drift apart. A
 * call is matched against that table first; only then is the reader taken, the slot kind checked
 * and the reply built as a byte vector. Fixed replies and TLV properties leave through one
 * bounds-checked copy, while PIN entry gets the caller's buffers directly.
 */
#include "pcsc/Features.h"

#include <algorithm>

#include "pcsc/PinEntry.h"

namespace qk {
namespace pcsc {

namespace {

using Bytes = std::vector<unsigned char>;

// A feature added here also needs its own case in readerControl, or its code ends up in PIN entry
// as a verify.
constexpr unsigned char kOffered[] = {FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT,
                                      FEATURE_IFD_PIN_PROPERTIES, FEATURE_GET_TLV_PROPERTIES};

// Least significant byte first: 0x1234 in 2 bytes gives 34 12. At most 4 bytes, since a wider
// shift of a uint32_t is undefined.
void littleEndian(Bytes& out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

void property(Bytes& out, unsigned char tag, uint32_t value, size_t bytes) {
    out.push_back(tag);
    out.push_back(static_cast<unsigned char>(bytes));
    littleEndian(out, value, bytes);
}

// On failure the returned length is left alone, so readerControl zeroes it beforehand. An empty
// reply succeeds even with a null buffer.
RESPONSECODE answer(const Bytes& bytes, UCHAR* out, DWORD room, DWORD* returned) {
    if (bytes.size() > room) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!bytes.empty() && out == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    *returned = static_cast<DWORD>(bytes.size());
    return IFD_SUCCESS;
}

bool offered(DWORD code, unsigned char& feature) {
    for (const unsigned char each : kOffered) {
        if (code == featureControlCode(each)) {
            feature = each;
            return true;
        }
    }
    return false;
}

}  // namespace

Bytes featureList(bool contactSlot) {
    Bytes list;
    if (!contactSlot) {
        return list;
    }
    // Each entry takes 6 bytes: tag, length 4, code. With pcsc-lite's macro, feature 06 gives 06
    // 04 42 33 00 06.
    for (const unsigned char feature : kOffered) {
        list.push_back(feature);
        list.push_back(4);
        const DWORD code = featureControlCode(feature);
        for (int shift = 24; shift >= 0; shift -= 8) {  // big-endian, as PC/SC part 10 says
            list.push_back(static_cast<unsigned char>(code >> shift));
        }
    }
    return list;
}

Bytes pinProperties() {
    Bytes out;
    littleEndian(out, kLcdLayout, 2);
    out.push_back(kPadValidation);
    out.push_back(0);  // bTimeOut2: the second entry of a change takes the first one's time-out
    return out;
}

Bytes tlvProperties(const ReaderFacts& facts) {
    Bytes out;
    property(out, PCSCv2_PART10_PROPERTY_wLcdLayout, kLcdLayout, 2);
    property(out, PCSCv2_PART10_PROPERTY_bEntryValidationCondition, kPadValidation, 1);
    property(out, PCSCv2_PART10_PROPERTY_bTimeOut2, 0, 1);
    property(out, PCSCv2_PART10_PROPERTY_bMinPINSize, kPadMinDigits, 1);
    property(out, PCSCv2_PART10_PROPERTY_bMaxPINSize, kPadMaxDigits, 1);
    out.push_back(PCSCv2_PART10_PROPERTY_sFirmwareID);
    // The length field is one byte, so a longer version text is cut to 255; the copy below uses
    // the same limit to keep the TLV list parseable.
    out.push_back(static_cast<unsigned char>(std::min<size_t>(facts.version.size(), 0xFF)));
    out.insert(
        out.end(), facts.version.begin(),
        facts.version.begin() + static_cast<long>(std::min<size_t>(facts.version.size(), 0xFF)));
    // Short APDUs only where one exchange carries no extended one.
    const uint32_t extended = facts.maxApdu > 261 ? static_cast<uint32_t>(facts.maxApdu - 7) : 0;
    // A maxApdu of 261 reports 0, one of 262 reports 255.
    property(out, PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize, extended, 4);
    if (facts.usbVendor && facts.usbProduct) {
        property(out, PCSCv2_PART10_PROPERTY_wIdVendor, *facts.usbVendor, 2);
        property(out, PCSCv2_PART10_PROPERTY_wIdProduct, *facts.usbProduct, 2);
    }
    return out;
}

RESPONSECODE readerControl(ReaderChannel& reader, int pcscSlot, DWORD code, const UCHAR* in,
                           DWORD inLength, UCHAR* out, DWORD room, DWORD* returned) {
    *returned = 0;
    unsigned char feature = 0;
    // The feature list request is not in the table, so it is tested apart and leaves feature at 0.
    if (code != CM_IOCTL_GET_FEATURE_REQUEST && !offered(code, feature)) {
        return IFD_ERROR_NOT_SUPPORTED;
    }
    return reader.withReader(pcscSlot, [&](const ReaderAccess& access) -> RESPONSECODE {
        if (code == CM_IOCTL_GET_FEATURE_REQUEST) {
            return answer(featureList(access.contact()), out, room, returned);
        }
        // A client may send a feature code without asking for the list, so the field slot refuses
        // it here too.
        if (!access.contact()) {
            return IFD_ERROR_NOT_SUPPORTED;
        }
        switch (feature) {
            case FEATURE_IFD_PIN_PROPERTIES:
                return answer(pinProperties(), out, room, returned);
            case FEATURE_GET_TLV_PROPERTIES: {
                ReaderFacts facts;
                if (!readFacts(access, facts)) {
                    return IFD_COMMUNICATION_ERROR;
                }
                return answer(tlvProperties(facts), out, room, returned);
            }
            default:
                return securePinEntry(access, feature == FEATURE_MODIFY_PIN_DIRECT, in, inLength,
                                      out, room, returned);
        }
    });
}

}  // namespace pcsc
}  // namespace qk
