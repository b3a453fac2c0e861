#ifndef QK_REGISTRY_GENERATIONCLASS_H
#define QK_REGISTRY_GENERATIONCLASS_H

// What the registry knows of the reader classes beyond the generation table:
// the layers above ask here instead of casting to a generation's class.

#include <qkreader/Reader.h>
#include <qkreader/ReaderDP.h>

namespace qk {
namespace registry {

// The reader as the older generation's class when it is exactly of that
// class, or null; a class derived from it is treated as any other reader.
// The legacy C functions reach the DP-only operations through it.
reader::ReaderDP* exactDp(reader::Reader& reader);

}  // namespace registry
}  // namespace qk

#endif
