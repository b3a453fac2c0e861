// The magnetic stripe head: one swipe, three tracks.

#include <qkreader/ReaderRP.h>

#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

// The track record: three length bytes, then one field per track at its
// ISO/IEC 7811 capacity.
constexpr std::size_t kTrack1Capacity = 79;
constexpr std::size_t kTrack2Capacity = 40;
constexpr std::size_t kTrack3Capacity = 107;
constexpr std::size_t kTrack1At = 3;
constexpr std::size_t kTrack2At = kTrack1At + kTrack1Capacity;          // 82
constexpr std::size_t kTrack3At = kTrack2At + kTrack2Capacity;          // 122
constexpr std::size_t kTrackRecordBytes = kTrack3At + kTrack3Capacity;  // 229

bool decodeTracks(const rp::Bytes& record, MagCard& card) {
    if (record.size() != kTrackRecordBytes) {
        return false;
    }
    const std::size_t length1 = record[0];
    const std::size_t length2 = record[1];
    const std::size_t length3 = record[2];
    if (length1 > kTrack1Capacity || length2 > kTrack2Capacity || length3 > kTrack3Capacity) {
        return false;
    }
    const auto at = record.begin();
    card.track1.assign(at + kTrack1At, at + kTrack1At + length1);
    card.track2.assign(at + kTrack2At, at + kTrack2At + length2);
    card.track3.assign(at + kTrack3At, at + kTrack3At + length3);
    return true;
}

}  // namespace

int ReaderRP::readMagCard(unsigned char seconds, MagCard& card) {
    // The reader waits for the swipe inside this one exchange.
    const rp::Bytes payload{seconds};
    rp::Bytes reply;
    const int result = rp::longExchange(*this, rp::cardholderWaitMs(seconds),
                                        protocol::rp::kCmdMagStripe, payload, &reply);
    if (result < 0) {
        return result;
    }
    MagCard swiped;
    if (!decodeTracks(reply, swiped)) {
        return util::kBadLength;
    }
    card = swiped;
    return util::kOk;
}

}  // namespace reader
}  // namespace qk
