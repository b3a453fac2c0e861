/*
 * Forwards to ReaderImpl, which checks the length before it builds any command.
 */
#include "core/SerialNumberWriter.h"

#include "core/ReaderImpl.h"

namespace qk {
namespace core {

int writeSerialNumber(reader::Reader& reader, const std::string& serial) {
    return reader.getImpl()->setSerialNumber(serial);
}

}  // namespace core
}  // namespace qk
