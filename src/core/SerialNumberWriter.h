#ifndef QK_CORE_SERIALNUMBERWRITER_H
#define QK_CORE_SERIALNUMBERWRITER_H

#include <string>

#include <qkreader/Reader.h>

namespace qk {
namespace core {

// The C interface can give a reader a new serial number, which no reader
// class offers; this is its one way into the reader's internals. -12 unless
// `serial` holds exactly 16 characters, else the command's result.
int writeSerialNumber(reader::Reader& reader, const std::string& serial);

}  // namespace core
}  // namespace qk

#endif
