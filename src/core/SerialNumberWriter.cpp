/*
 * Passes the serial number to ReaderImpl, which checks its length before the port.
 */
#include "core/SerialNumberWriter.h"

#include "core/ReaderImpl.h"

namespace qk {
namespace reader {

int writeSerialNumber(Reader& reader, const std::string& serial) {
    return reader.getImpl()->setSerialNumber(serial);
}

}  // namespace reader
}  // namespace qk
