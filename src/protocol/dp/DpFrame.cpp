#include "protocol/dp/DpFrame.h"

#include <algorithm>

#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {
namespace dp {

namespace {

// The T=1 block of a pass-through request frame, `checked` telling whether
// the frame ends in its check byte yet.
size_t blockSize(const Bytes& frame, bool checked) {
    const size_t end = frame.size() - (checked ? kCheckSize : 0);
    return end > kBlockOffset ? end - kBlockOffset : 0;
}

// The host owns T=1 block numbering, so the send-sequence bit of an
// I-block is set here. Only that bit changes and the LRC follows it; R- and
// S-blocks and blocks too short to have an LRC pass through as given.
void applySendSequence(unsigned char toggle, Bytes& frame) {
    const size_t lrcOffset = frame.size() - 1;
    if (blockSize(frame, false) < kMinNumberedBlock) {
        return;
    }
    unsigned char& pcb = frame[kBlockPcbOffset];
    if (!t1::isInformation(pcb) || (pcb & kSendSequenceBit) == toggle) {
        return;
    }
    pcb ^= kSendSequenceBit;
    frame[lrcOffset] ^= kSendSequenceBit;
}

}  // namespace

void buildRequest(unsigned char code, const unsigned char* data, size_t dataSize,
                  unsigned char toggle, Bytes& frame) {
    frame.clear();
    frame.reserve(dataSize + kFrameOverhead);
    frame.push_back(kRequestStart);
    frame.push_back(code);
    util::appendBe16(frame, static_cast<uint32_t>(dataSize));
    frame.insert(frame.end(), data, data + dataSize);
    if (carriesBlock(code, dataSize)) {
        applySendSequence(toggle, frame);
    }
    frame.push_back(util::xorOf(frame.data(), frame.size()));
}

Numbering numberingAfter(const Bytes& request, const unsigned char* reply, size_t replySize) {
    if (request.size() <= kBlockOffset || request[1] != kCmdCardBlock ||
        blockSize(request, true) < kMinNumberedBlock) {
        return Numbering::kKeep;
    }
    const unsigned char sent = request[kBlockPcbOffset];
    const unsigned char answer = t1::pcbOf(reply, replySize);
    if (t1::isInformation(sent)) {
        // An R-block in answer means the card still waits for a block.
        return t1::rejects(sent, answer) ? Numbering::kKeep : Numbering::kAdvance;
    }
    if (sent == t1::kResynchRequest && answer == t1::kResynchResponse) {
        return Numbering::kRestart;
    }
    // R-blocks and the other S-blocks carry no send number.
    return Numbering::kKeep;
}

void buildUsbPacket(const Bytes& frame, size_t index, Bytes& packet) {
    packet.clear();
    packet.reserve(kUsbUnitSize);
    size_t from = 0;
    if (index > 0) {
        packet.push_back(kUsbContinuation);
        from = kUsbUnitSize + (index - 1) * kUsbFurtherPayload;
    }
    from = std::min(from, frame.size());
    const size_t count = std::min(kUsbUnitSize - packet.size(), frame.size() - from);
    packet.insert(packet.end(), frame.begin() + from, frame.begin() + from + count);
    packet.resize(kUsbUnitSize, kUsbPadding);
}

void appendUsbUnit(const Bytes& unit, size_t total, Bytes& frame) {
    if (unit.size() < 2 || frame.size() >= total) {
        return;
    }
    const size_t count = std::min(unit.size() - 1, total - frame.size());
    frame.insert(frame.end(), unit.begin() + 1, unit.begin() + 1 + count);
}

int parseReply(const unsigned char* frame, size_t size, unsigned char start, Reply& reply) {
    if (size < kFrameOverhead || frame[0] != start || size != replyFrameSize(frame) ||
        util::xorOf(frame, size) != 0) {
        return util::kBadFrame;
    }
    reply.status = frame[1];
    reply.data = frame + kHeaderSize;
    reply.size = size - kFrameOverhead;
    return util::kOk;
}

}  // namespace dp
}  // namespace protocol
}  // namespace qk
