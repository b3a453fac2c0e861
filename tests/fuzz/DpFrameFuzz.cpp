// The DP frame codecs: reply frames in either start byte, the request builder
// with its T=1 sequence rule, what an answered block does to the numbering,
// and the 254-byte USB units in both directions.

#include <algorithm>

#include "FuzzSupport.h"
#include "protocol/dp/DpFrame.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

namespace dp = protocol::dp;

enum Mode : unsigned char { kReply, kRequest, kUsbRoundTrip, kUsbAppend, kNumbering, kModes };

void checkReply(FuzzInput& in) {
    const unsigned char start = in.flag() ? dp::kUsbReplyStart : dp::kSerialReplyStart;
    const Bytes frame = in.rest();
    dp::Reply reply;
    reply.status = 0x77;
    reply.size = 9;
    const int rc = dp::parseReply(frame.data(), frame.size(), start, reply);

    const bool wellFormed = frame.size() >= dp::kFrameOverhead && frame[0] == start &&
                            frame.size() == (static_cast<size_t>(frame[2]) << 8 | frame[3]) + 5 &&
                            xorOf(frame) == 0;
    if (!wellFormed) {
        FUZZ_CHECK(rc == util::kBadFrame);
        FUZZ_CHECK(reply.status == 0x77 && reply.data == nullptr && reply.size == 9);
        return;
    }
    FUZZ_CHECK(rc == util::kOk);
    FUZZ_CHECK(reply.status == frame[1]);
    FUZZ_CHECK(reply.data == frame.data() + dp::kHeaderSize);
    FUZZ_CHECK(reply.size + dp::kFrameOverhead == frame.size());
}

// The T=1 rule may change the PCB's send-sequence bit and, with it, the LRC;
// nothing else of the caller's data.
void checkRequest(FuzzInput& in) {
    const unsigned char code = in.flag() ? protocol::dp::kCmdCardBlock : in.byte();
    const unsigned char toggle = in.flag() ? dp::kSendSequenceBit : 0x00;
    const Bytes data = in.rest();
    Bytes frame = sentinelBytes();
    dp::buildRequest(code, data.data(), data.size(), toggle, frame);

    FUZZ_CHECK(frame.size() == data.size() + dp::kFrameOverhead);
    FUZZ_CHECK(frame[0] == dp::kRequestStart && frame[1] == code);
    FUZZ_CHECK(frame[2] == (data.size() >> 8 & 0xFF) && frame[3] == (data.size() & 0xFF));
    FUZZ_CHECK(xorOf(frame) == 0);

    const size_t pcbAt = dp::kBlockPcbOffset - dp::kHeaderSize;  // in the data
    std::vector<size_t> changed;
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned char sent = frame[dp::kHeaderSize + i];
        if (sent != data[i]) {
            FUZZ_CHECK((sent ^ data[i]) == dp::kSendSequenceBit);
            changed.push_back(i);
        }
    }
    if (changed.empty()) {
        return;
    }
    FUZZ_CHECK(dp::carriesBlock(code, data.size()));
    FUZZ_CHECK(changed.size() == 2 && changed[0] == pcbAt && changed[1] == data.size() - 1);
    // Only I-blocks are renumbered, and to the toggle's value.
    FUZZ_CHECK((data[pcbAt] & dp::kNonInformationBlock) == 0);
    FUZZ_CHECK((frame[dp::kBlockPcbOffset] & dp::kSendSequenceBit) == toggle);
}

// A frame cut into packets and put together again the way a reply is read
// is the frame itself.
void checkUsbRoundTrip(FuzzInput& in) {
    const Bytes frame = in.rest();
    if (frame.empty()) {
        return;
    }
    const size_t packets = dp::usbPacketCount(frame.size());
    Bytes joined;
    Bytes packet;
    for (size_t i = 0; i < packets; ++i) {
        dp::buildUsbPacket(frame, i, packet);
        FUZZ_CHECK(packet.size() == dp::kUsbUnitSize);
        if (i == 0) {
            joined.assign(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               frame.size(), dp::kUsbUnitSize)));
        } else {
            FUZZ_CHECK(packet[0] == dp::kUsbContinuation);
            dp::appendUsbUnit(packet, frame.size(), joined);
        }
    }
    FUZZ_CHECK(joined == frame);
    // The last packet holds frame bytes and fill, no stray byte after them.
    const size_t lastPayload =
        packets == 1 ? frame.size() : frame.size() - dp::kUsbUnitSize - (packets - 2) * 253;
    FUZZ_CHECK(lastPayload >= 1 && lastPayload <= (packets == 1 ? 254u : 253u));
    for (size_t i = (packets == 1 ? 0 : 1) + lastPayload; i < packet.size(); ++i) {
        FUZZ_CHECK(packet[i] == dp::kUsbPadding);
    }
    // One packet past the end carries no frame data.
    dp::buildUsbPacket(frame, packets, packet);
    FUZZ_CHECK(packet.size() == dp::kUsbUnitSize);
}

void checkUsbAppend(FuzzInput& in) {
    const size_t total = in.word();
    Bytes frame = in.sized();
    const Bytes unit = in.rest();
    const Bytes before = frame;
    dp::appendUsbUnit(unit, total, frame);

    FUZZ_CHECK(std::equal(before.begin(), before.end(), frame.begin()));
    if (unit.size() < 2 || before.size() >= total) {
        FUZZ_CHECK(frame == before);
        return;
    }
    const size_t added = std::min(unit.size() - 1, total - before.size());
    FUZZ_CHECK(frame.size() == before.size() + added);
    FUZZ_CHECK(std::equal(unit.begin() + 1, unit.begin() + 1 + static_cast<std::ptrdiff_t>(added),
                          frame.begin() + static_cast<std::ptrdiff_t>(before.size())));
}

// Only an I-block moves the numbering on, only S(RESYNCH) answered by its
// response restarts it, and nothing is read past either block.
void checkNumbering(FuzzInput& in) {
    const unsigned char code = in.flag() ? protocol::dp::kCmdCardBlock : in.byte();
    const Bytes data = in.sized();
    const Bytes answer = in.rest();
    Bytes request;
    dp::buildRequest(code, data.data(), data.size(), 0x00, request);
    const dp::Numbering step = dp::numberingAfter(request, answer.data(), answer.size());
    if (step == dp::Numbering::kKeep) {
        return;
    }
    FUZZ_CHECK(code == protocol::dp::kCmdCardBlock);
    FUZZ_CHECK(data.size() >= dp::kBlockOffset - dp::kHeaderSize + dp::kMinNumberedBlock);
    const unsigned char sent = request[dp::kBlockPcbOffset];
    if (step == dp::Numbering::kRestart) {
        FUZZ_CHECK(sent == protocol::t1::kResynchRequest);
        FUZZ_CHECK(answer.size() >= 2 && answer[1] == protocol::t1::kResynchResponse);
    } else {
        FUZZ_CHECK((sent & dp::kNonInformationBlock) == 0);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk::test;
    FuzzInput in(data, size);
    switch (in.byte() % kModes) {
        case kReply:
            checkReply(in);
            break;
        case kRequest:
            checkRequest(in);
            break;
        case kUsbRoundTrip:
            checkUsbRoundTrip(in);
            break;
        case kUsbAppend:
            checkUsbAppend(in);
            break;
        default:
            checkNumbering(in);
            break;
    }
    return 0;
}
