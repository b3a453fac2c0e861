#ifndef QK_PCSC_ATTRIBUTES_H
#define QK_PCSC_ATTRIBUTES_H

// The reader's identity as PC/SC attributes (SCardGetAttrib): vendor, model,
// firmware version and serial number, the channel it is reached on and the
// longest command it takes.

#include "pcsc/Ifd.h"
#include "pcsc/ReaderChannel.h"

namespace qk {
namespace pcsc {

// IFD_ERROR_TAG for a tag that is not one of these.
RESPONSECODE readerAttribute(ReaderChannel& reader, int pcscSlot, DWORD tag, DWORD* length,
                             UCHAR* value);

}  // namespace pcsc
}  // namespace qk

#endif
