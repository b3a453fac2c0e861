#ifndef QK_CAPI_LEGACYSUPPORT_H
#define QK_CAPI_LEGACYSUPPORT_H

#include <cstdint>

#include <qkreader/Reader.h>
#include <qkreader/ReaderDP.h>

#include "registry/GenerationClass.h"

namespace qk {
namespace capi {

// The legacy functions reach DP-only operations when the reader is exactly
// of the older generation's class; a class derived from it is treated as any
// other. The registry is the one that knows the classes.
inline reader::ReaderDP* asDp(reader::Reader& reader) {
    return registry::exactDp(reader);
}

// On a newer reader the legacy slots 0 to 5 all reach primary slot 1, every
// other number slot 0.
constexpr unsigned char kLegacySamSlot = 1;
constexpr unsigned char kLegacyOtherSlot = 0;
constexpr unsigned char kLastLegacySamSlot = 5;
inline unsigned char mapLegacySlot(uint32_t slot) {
    return (slot & 0xFF) <= kLastLegacySamSlot ? kLegacySamSlot : kLegacyOtherSlot;
}

}  // namespace capi
}  // namespace qk

#endif
