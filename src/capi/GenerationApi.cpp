// qkDevGetGeneration: an open reader's generation, read from the generation
// table, so that programs on the C interface (the tool, Python, the PC/SC
// driver) number slots as the library does instead of guessing.

#include <cstring>

#include "capi/CapiSupport.h"
#include "core/ReaderGeneration.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

// The layout the header promises C callers and the Python module.
static_assert(sizeof(QkGenerationInfo) == 24, "QkGenerationInfo is 24 bytes");
static_assert(QK_GENERATION_RP == qk::protocol::kGenerationRp, "the RP tag of the header");
static_assert(QK_GENERATION_DP == qk::protocol::kGenerationDp, "the DP tag of the header");

QkGenerationInfo infoOf(const qk::protocol::Generation& generation) {
    QkGenerationInfo info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.name, generation.name, sizeof info.name - 1);
    const qk::protocol::SlotPlan& slots = generation.slots;
    info.highestSlot = slots.highestSlot;
    info.cardSlotBase = static_cast<int32_t>(slots.cardSlotBase);
    info.statusSlotBase = static_cast<int32_t>(slots.statusSlotBase);
    info.maxApdu = static_cast<int32_t>(slots.maxApdu);
    info.hasField = slots.field ? 1 : 0;
    return info;
}

}  // namespace

extern "C" {

int QK_CALL qkDevGetGeneration(void* handle, QkGenerationInfo* info) {
    return withReader(handle, [&](Reader& reader) {
        const qk::protocol::Generation* const generation = qk::core::generationOf(reader);
        if (generation == nullptr) {
            // Only a reader that speaks no protocol has no generation, and
            // such a reader is never open.
            return static_cast<int>(kNotSupported);
        }
        if (info != nullptr) {
            *info = infoOf(*generation);
        }
        return generation->tag;
    });
}

}  // extern "C"
