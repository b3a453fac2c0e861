/*
 * Cuts the host's byte stream into checked requests and frames the replies. feed keeps an
 * unfinished frame in pending_ between calls, so each stream needs its own reader object and its
 * bytes in order.
 */
#include "RpWire.h"

#include <algorithm>

namespace qkemu {

std::vector<RpRequest> RpFrameReader::feed(const Bytes& bytes, Clock::time_point now) {
    // Tested before last_ is updated, otherwise the gap would always be zero.
    if (!pending_.empty() && now - last_ > kInterByteGap) {
        pending_.clear();
        ++dropped_;
    }
    last_ = now;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());

    std::vector<RpRequest> requests;
    size_t pos = 0;
    while (true) {
        while (pos < pending_.size() && pending_[pos] != kRpStart) {
            ++pos;
        }
        if (pending_.size() - pos < kRpHeader) {
            break;
        }
        const size_t body = static_cast<size_t>(pending_[pos + 1]) << 8 | pending_[pos + 2];
        if (body < kRpMinBody) {
            ++pos;  // not a frame start after all
            continue;
        }
        // The extra 2 are the check and end bytes: a length of 00 05 makes a 10-byte frame.
        const size_t total = kRpHeader + body + 2;
        if (pending_.size() - pos < total) {
            break;
        }
        const uint8_t* frame = pending_.data() + pos;
        uint8_t check = 0;
        for (size_t i = 0; i < body; ++i) {
            check ^= frame[kRpHeader + i];
        }
        if (frame[total - 1] != kRpEnd || frame[total - 2] != check) {
            ++dropped_;
            // Skips the whole frame, so a start byte inside its data is not tried.
            pos += total;
            continue;
        }
        RpRequest request;
        request.code = static_cast<uint16_t>(frame[3] << 8 | frame[4]);
        request.sequence = frame[5];
        // Data starts after code and sequence; a body of 3 leaves it empty.
        request.data.assign(frame + 6, frame + kRpHeader + body);
        requests.push_back(std::move(request));
        pos += total;
    }
    // Erased only after the loop, because frame points into pending_; the unfinished tail stays.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
    return requests;
}

Bytes buildRpReply(uint16_t status, uint8_t sequence, const Bytes& data) {
    const size_t body = kRpMinBody + data.size();
    Bytes frame;
    // Three header bytes plus check and end.
    frame.reserve(body + 5);
    frame.push_back(kRpStart);
    frame.push_back(static_cast<uint8_t>(body >> 8));
    frame.push_back(static_cast<uint8_t>(body));
    frame.push_back(static_cast<uint8_t>(status >> 8));
    frame.push_back(static_cast<uint8_t>(status));
    frame.push_back(sequence);
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t check = 0;
    for (size_t i = kRpHeader; i < frame.size(); ++i) {
        check ^= frame[i];
    }
    frame.push_back(check);
    frame.push_back(kRpEnd);
    return frame;
}

}  // namespace qkemu
