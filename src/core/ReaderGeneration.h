#ifndef QK_CORE_READERGENERATION_H
#define QK_CORE_READERGENERATION_H

#include <qkreader/Reader.h>

#include "protocol/Generation.h"

namespace qk {
namespace core {

// The generation a reader speaks, read from its protocol: the one way the
// layers above learn it without naming a reader class. Null for a reader
// that has no protocol (the plain base class).
const protocol::Generation* generationOf(const reader::Reader& reader);

}  // namespace core
}  // namespace qk

#endif
