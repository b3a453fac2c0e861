#ifndef QK_CORE_READERREUSE_H
#define QK_CORE_READERREUSE_H

#include <string>

#include <qkreader/Reader.h>

namespace qk {
namespace core {

// The registry opens a closed reader again in place of a new one; these are
// its ways into the reader's internals.

// Whether `reader` was made for exactly this port and parameter text.
bool madeFor(reader::Reader& reader, const std::string& port, const std::string& paras);

// Gives `reader` the settings of `fresh`, a reader of the same class just
// made for the same port: what the last device told it (its parameters, its
// reply time, whether it echoes) and the transfer mode it was left in do not
// carry over to its next opening.
void takeNewSettings(reader::Reader& reader, reader::Reader& fresh);

}  // namespace core
}  // namespace qk

#endif
