#ifndef QKEMU_RP_REPLYFAULTS_H
#define QKEMU_RP_REPLYFAULTS_H

// Spoiling replies on a test's request (ReaderState::faults), shared by both
// firmware generations. Each generation says where its start, check and end
// bytes lie; the rest is common.

#include <cstddef>
#include <optional>

#include <qkemu/Firmware.h>
#include <qkemu/ReaderState.h>

namespace qkemu {

// The faults for the next reply, or none. Counts the reply against
// `remaining` when it is to be spoiled. Call with the state's mutex held.
std::optional<Faults> takeReplyFaults(ReaderState& state);

// Where the bytes a fault spoils lie in one reply frame.
struct FrameMarks {
    std::optional<size_t> start;
    std::optional<size_t> check;
    std::optional<size_t> end;
};

// Corrupts the marked bytes of `frame` as the faults ask. A forced status
// and a wrong sequence byte are put in when the frame is built, so that the
// frame stays well-formed around them.
void spoilFrame(Bytes& frame, const Faults& faults, const FrameMarks& marks);

// Hands `wire` (the frame as it goes out, already cut into units where the
// link needs it) to the sink: garbage first, late, in pieces, or not at all.
// Pieces are whole multiples of `payload` bytes (the link's report payload,
// 1 on a serial line), because every send on USB ends with a filled report
// and a piece boundary inside a report would tear the frame apart.
void deliverReply(const Bytes& wire, const std::optional<Faults>& faults, size_t payload,
                  ReplySink& sink);

// Report payload size of a link: 254 (feature), 63 (interrupt), 1 (serial).
size_t payloadOf(Link link);

}  // namespace qkemu

#endif
