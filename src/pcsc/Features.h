#ifndef QK_PCSC_FEATURES_H
#define QK_PCSC_FEATURES_H

// PC/SC's reader features (IFDHControl): the feature list, secure PIN entry
// (verify and modify), the PIN pad's properties, and the TLV properties.

#include "pcsc/Ifd.h"

#include <vector>

#include "pcsc/ReaderChannel.h"
#include "pcsc/ReaderFacts.h"

namespace qk {
namespace pcsc {

// The control code pcscd's clients send for a feature.
constexpr DWORD featureControlCode(unsigned char feature) {
    return SCARD_CTL_CODE(0x330000 + feature);
}

// The TLV list CM_IOCTL_GET_FEATURE_REQUEST answers: the four features on a
// contact slot (both generations have the PIN pad), none on the field.
std::vector<unsigned char> featureList(bool contactSlot);
// PIN_PROPERTIES_STRUCTURE and the TLV properties of a reader.
std::vector<unsigned char> pinProperties();
std::vector<unsigned char> tlvProperties(const ReaderFacts& facts);

// One IFDHControl call on a PC/SC slot of `reader`.
RESPONSECODE readerControl(ReaderChannel& reader, int pcscSlot, DWORD code, const UCHAR* in,
                           DWORD inLength, UCHAR* out, DWORD room, DWORD* returned);

}  // namespace pcsc
}  // namespace qk

#endif
