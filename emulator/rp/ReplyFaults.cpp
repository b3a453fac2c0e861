/*
 * Applies the faults a test has asked for to outgoing replies. For each reply the faults are first
 * taken from the shared state, then the marked frame bytes are spoiled, and finally the bytes go
 * to the sink, whole or in timed pieces. Taking returns a copy, so one reply keeps the same faults
 * through the later steps even if the test changes the state meanwhile.
 */
#include "ReplyFaults.h"

#include <algorithm>

namespace qkemu {
namespace {

// splitGapMs is left out because a gap means nothing unless splitEvery is set too. The status and
// sequence faults count here although spoilFrame does not apply them.
bool anyFault(const Faults& f) {
    return f.silent || f.delayMs > 0 || f.splitEvery > 0 || f.badStart || f.badEnd || f.badCheck ||
           f.badSequence || !f.garbageBefore.empty() || f.status.has_value() || f.disconnect;
}

// A byte that is certainly not the one it replaces.
void corrupt(Bytes& frame, const std::optional<size_t>& at) {
    if (at && *at < frame.size()) {
        frame[*at] ^= 0x01;
    }
}

}  // namespace

std::optional<Faults> takeReplyFaults(ReaderState& state) {
    Faults& faults = state.faults;
    // With no fault set, remaining is left as it is, so ordinary replies do not use up the count.
    if (faults.remaining == 0 || !anyFault(faults)) {
        return std::nullopt;
    }
    // A negative count is not decremented, so -1 lasts until it is changed from outside.
    if (faults.remaining > 0) {
        --faults.remaining;
    }
    return faults;
}

void spoilFrame(Bytes& frame, const Faults& faults, const FrameMarks& marks) {
    if (faults.badStart) {
        corrupt(frame, marks.start);
    }
    if (faults.badEnd) {
        corrupt(frame, marks.end);
    }
    if (faults.badCheck) {
        corrupt(frame, marks.check);
    }
}

void deliverReply(const Bytes& wire, const std::optional<Faults>& faults, size_t payload,
                  ReplySink& sink) {
    if (!faults) {
        sink.send(wire);
        return;
    }
    // The order sets the priority: disconnect wins over silence, and both win over garbage, delay
    // and splitting.
    if (faults->disconnect) {
        sink.disconnect();
        return;
    }
    if (faults->silent) {
        return;
    }
    Bytes out = faults->garbageBefore;
    out.insert(out.end(), wire.begin(), wire.end());
    const int delay = std::max(0, faults->delayMs);
    if (faults->splitEvery <= 0) {
        sink.send(out, delay);
        return;
    }
    const size_t unit = std::max<size_t>(payload, 1);
    // Rounds splitEvery up to whole payloads: 100 with a payload of 63 gives 162 / 63 * 63 = 126,
    // while a payload of 1 leaves it at 100.
    const size_t piece = (static_cast<size_t>(faults->splitEvery) + unit - 1) / unit * unit;
    // Each piece is due a gap after the one before; the sink keeps the order.
    int due = delay;
    for (size_t off = 0; off < out.size(); off += piece) {
        const size_t end = std::min(out.size(), off + piece);
        sink.send(Bytes(out.begin() + static_cast<long>(off), out.begin() + static_cast<long>(end)),
                  due);
        // A delay of 50 and a gap of 20 make the pieces due at 50, 70, 90 and so on.
        due += std::max(0, faults->splitGapMs);
    }
}

size_t payloadOf(Link link) {
    switch (link) {
        case Link::kUsbFeature:
            return 254;
        case Link::kUsbInterrupt:
            return 63;
        case Link::kSerial:
            break;
    }
    return 1;
}

}  // namespace qkemu
