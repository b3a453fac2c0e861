#ifndef QK_CAPI_MAGRECORD_H
#define QK_CAPI_MAGRECORD_H

#include <cstddef>
#include <cstring>

#include <qkreader/MagCard.h>

#include "util/ErrorCodes.h"

namespace qk {
namespace capi {

// The caller's 231-byte magnetic-stripe record: three length bytes, then a
// fixed field per track.
struct MagTrackField {
    std::size_t lengthOffset;
    std::size_t dataOffset;
    std::size_t size;
};
constexpr MagTrackField kMagTrack1{0, 3, 80};
constexpr MagTrackField kMagTrack2{1, 83, 41};
constexpr MagTrackField kMagTrack3{2, 124, 107};

// Writes the three tracks' lengths and bytes; bytes of a field past its data
// keep what the caller had there. A track that would overrun its field gives
// -12 and nothing is written.
inline int writeMagRecord(const reader::MagCard& card, unsigned char* record) {
    if (card.track1.size() > kMagTrack1.size || card.track2.size() > kMagTrack2.size ||
        card.track3.size() > kMagTrack3.size) {
        return util::kBadLength;
    }
    const auto put = [record](const MagTrackField& field, const std::vector<unsigned char>& track) {
        record[field.lengthOffset] = static_cast<unsigned char>(track.size() & 0xFF);
        if (!track.empty()) {
            std::memcpy(record + field.dataOffset, track.data(), track.size());
        }
    };
    put(kMagTrack1, card.track1);
    put(kMagTrack2, card.track2);
    put(kMagTrack3, card.track3);
    return util::kOk;
}

}  // namespace capi
}  // namespace qk

#endif
