#ifndef QK_PROTOCOL_DPFRAME_H
#define QK_PROTOCOL_DPFRAME_H

#include <cstddef>
#include <vector>

#include "protocol/dp/DpCommands.h"
#include "protocol/t1/T1Block.h"

namespace qk {
namespace protocol {
namespace dp {

// Building and checking DP frames and their USB packets as pure functions of
// bytes; ProtocolQKDP only sequences the transport around them.

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kRequestStart = 0xAA;
constexpr unsigned char kUsbReplyStart = 0x55;
constexpr unsigned char kSerialReplyStart = 0xAA;
constexpr size_t kHeaderSize = 4;  // start byte, code or status, data length
constexpr size_t kCheckSize = 1;
constexpr size_t kFrameOverhead = kHeaderSize + kCheckSize;
constexpr size_t kMaxDataSize = 0xFFFF;  // the 16-bit length field

// Over USB every write and read moves one unit of this size; units after the
// first begin with a byte that is not frame data.
constexpr size_t kUsbUnitSize = 254;
constexpr unsigned char kUsbContinuation = 0xBB;
constexpr unsigned char kUsbPadding = 0x00;

// The commands the framing itself knows, from the command table.
using ::qk::protocol::dp::kCmdCardBlock;
using ::qk::protocol::dp::kCmdCardReset;
using ::qk::protocol::dp::kCmdHardwareVersion;
using ::qk::protocol::dp::kCmdPowerOn;
using ::qk::protocol::dp::kTargetHeaderSize;

// SAM pass-through (kCmdCardBlock): slot byte, four zero bytes, then one T=1
// block.
constexpr size_t kBlockOffset = kHeaderSize + kTargetHeaderSize;   // in the request frame
constexpr size_t kBlockPcbOffset = kBlockOffset + t1::kPcbOffset;  // in the request frame
constexpr size_t kMinBlockBody = 10;                               // bodies this long carry a PCB
constexpr unsigned char kSendSequenceBit = t1::kSendSequence;
constexpr unsigned char kNonInformationBlock = t1::kNonInformation;
// The host numbers a block that has NAD, PCB, LEN and LRC; a shorter one
// goes as given.
constexpr size_t kMinNumberedBlock = t1::kPrologue + t1::kEpilogue;

// The version read (kCmdHardwareVersion): its reply, the same every time, is
// the frame the line is resynchronised on after a failed exchange. Its data:
// to the reader itself, 0x12 bytes of text.
constexpr unsigned char kVersionProbeData[] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12};
// Commands after which a card answers to reset: slot reset and power-on.
constexpr bool startsBlockNumbering(unsigned char code) {
    return code == kCmdCardReset || code == kCmdPowerOn;
}

struct Reply {
    unsigned char status = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Whether a request body (code, length, data) is long enough to hold a T=1
// block's PCB and starts with the pass-through code.
constexpr bool carriesBlock(unsigned char code, size_t dataSize) {
    return code == kCmdCardBlock && dataSize + kHeaderSize - 1 >= kMinBlockBody;
}

// Replaces `frame` with the request frame. A pass-through I-block gets the
// send-sequence bit `toggle` (0x00 or 0x40), its LRC kept consistent.
// The caller keeps dataSize within kMaxDataSize.
void buildRequest(unsigned char code, const unsigned char* data, size_t dataSize,
                  unsigned char toggle, Bytes& frame);

// How a pass-through exchange that the reader answered with status 0 moves
// the host's numbering of that card (ISO/IEC 7816-3): an I-block the card
// took advances it, S(RESYNCH) answered by its response restarts it at 0,
// and nothing else changes it.
enum class Numbering { kKeep, kAdvance, kRestart };
Numbering numberingAfter(const Bytes& request, const unsigned char* reply, size_t replySize);

// Each further packet carries one byte less than the first.
constexpr size_t kUsbFurtherPayload = kUsbUnitSize - 1;

constexpr size_t usbPacketCount(size_t frameSize) {
    return frameSize <= kUsbUnitSize
               ? 1
               : 1 + (frameSize - kUsbUnitSize + kUsbFurtherPayload - 1) / kUsbFurtherPayload;
}

// Replaces `packet` with USB packet `index` of the frame (0-based).
void buildUsbPacket(const Bytes& frame, size_t index, Bytes& packet);

// The total reply frame length a header (kHeaderSize bytes) announces.
constexpr size_t replyFrameSize(const unsigned char* header) {
    return (static_cast<size_t>(header[2]) << 8 | header[3]) + kFrameOverhead;
}

// Appends the frame bytes a further USB unit carries, up to `total` bytes.
void appendUsbUnit(const Bytes& unit, size_t total, Bytes& frame);

// Checks a whole reply frame and points `reply` at its fields.
// kOk, or kBadFrame with `reply` untouched.
int parseReply(const unsigned char* frame, size_t size, unsigned char start, Reply& reply);

}  // namespace dp
}  // namespace protocol
}  // namespace qk

#endif
