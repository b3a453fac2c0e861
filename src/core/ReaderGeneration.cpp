#include "core/ReaderGeneration.h"

#include "core/ReaderImpl.h"

namespace qk {
namespace reader {

const protocol::Generation* generationOf(const Reader& reader) {
    const ReaderImpl* const impl = reader.getImpl();
    if (impl == nullptr || impl->protocol() == nullptr) {
        return nullptr;
    }
    return &impl->protocol()->generation();
}

}  // namespace reader
}  // namespace qk
