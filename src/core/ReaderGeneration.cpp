/*
 * Goes from the reader to its implementation to the protocol, answering null at the first missing
 * link.
 */
#include "core/ReaderGeneration.h"

#include "core/ReaderImpl.h"

namespace qk {
namespace core {

const protocol::Generation* generationOf(const reader::Reader& reader) {
    const reader::ReaderImpl* const impl = reader.getImpl();
    if (impl == nullptr || impl->protocol() == nullptr) {
        return nullptr;
    }
    return &impl->protocol()->generation();
}

}  // namespace core
}  // namespace qk
