#ifndef QK_PCSC_PINENTRY_H
#define QK_PCSC_PINENTRY_H

// Secure PIN entry: the cardholder types the PIN on the reader's pad, the
// driver writes it into the command APDU the request carries, sends that to
// the card and answers the card's status word. The PIN stays in the driver
// for that exchange only: wiped after use, never traced, never returned.

#include "pcsc/Ifd.h"
#include "pcsc/ReaderAccess.h"

namespace qk {
namespace pcsc {

// Status words of an entry that sends nothing to the card.
constexpr unsigned kSwTimedOut = 0x6400;
constexpr unsigned kSwCancelled = 0x6401;
constexpr unsigned kSwNewPinsDiffer = 0x6402;
constexpr unsigned kSwPinLengthOutOfRange = 0x6403;
constexpr unsigned kSwBadStructure = 0x6B80;

// FEATURE_VERIFY_PIN_DIRECT (a PIN_VERIFY_STRUCTURE in `in`) or, with
// `modify`, FEATURE_MODIFY_PIN_DIRECT (a PIN_MODIFY_STRUCTURE), on the
// contact slot `reader` names.
RESPONSECODE securePinEntry(const ReaderAccess& reader, bool modify, const UCHAR* in,
                            DWORD inLength, UCHAR* out, DWORD room, DWORD* returned);

}  // namespace pcsc
}  // namespace qk

#endif
