// RP magnetic stripe: the reader waits up to the given seconds for the swipe
// of ReaderState::swipe, which comes `afterMs` into the wait.

#include <algorithm>
#include <chrono>

#include "RpCommands.h"

namespace qkemu {
namespace {

// Track capacities (ISO/IEC 7811) and the record they make.
constexpr size_t kTrack1 = 79;
constexpr size_t kTrack2 = 40;
constexpr size_t kTrack3 = 107;
constexpr int kPollMs = 20;  // how often the head looks for a swipe set during the wait

void putTrack(Bytes& record, size_t at, const std::string& track) {
    std::copy(track.begin(), track.end(), record.begin() + static_cast<long>(at));
}

RpReply trackRecord(const MagSwipe& swipe) {
    if (swipe.track1.size() > kTrack1 || swipe.track2.size() > kTrack2 ||
        swipe.track3.size() > kTrack3 ||
        (swipe.track1.empty() && swipe.track2.empty() && swipe.track3.empty())) {
        return rpFail(rpstatus::kMagStripeError);  // nothing the head could decode
    }
    // L1, L2, L3, then the three fields at their full capacity.
    Bytes record(3 + kTrack1 + kTrack2 + kTrack3, 0x00);
    record[0] = static_cast<uint8_t>(swipe.track1.size());
    record[1] = static_cast<uint8_t>(swipe.track2.size());
    record[2] = static_cast<uint8_t>(swipe.track3.size());
    putTrack(record, 3, swipe.track1);
    putTrack(record, 3 + kTrack1, swipe.track2);
    putTrack(record, 3 + kTrack1 + kTrack2, swipe.track3);
    return rpOk(std::move(record));
}

}  // namespace

RpReply rpReadMagCard(RpContext& ctx, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    const int waitMs = data[0] * 1000;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
        int nextMs = waitMs - elapsed;
        if (ctx.state.swipe && ctx.state.swipe->afterMs <= waitMs) {
            if (ctx.state.swipe->afterMs <= elapsed) {
                const MagSwipe swipe = *ctx.state.swipe;
                ctx.state.swipe.reset();
                return trackRecord(swipe);
            }
            nextMs = std::min(nextMs, ctx.state.swipe->afterMs - elapsed);
        }
        if (nextMs <= 0) {
            // A swipe later than the wait stays for the next read.
            return rpFail(rpstatus::kTimedOut);
        }
        ctx.lock.unlock();
        const bool running = ctx.state.pause(std::min(nextMs, kPollMs));
        ctx.lock.lock();
        if (!running) {
            return rpFail(rpstatus::kTimedOut);
        }
    }
}

}  // namespace qkemu
