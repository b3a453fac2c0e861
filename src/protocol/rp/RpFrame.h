#ifndef QK_PROTOCOL_RPFRAME_H
#define QK_PROTOCOL_RPFRAME_H

#include <cstddef>
#include <vector>

#include "protocol/rp/RpCommands.h"

namespace qk {
namespace protocol {
namespace rp {

// Building and checking RP frames and envelope plaintexts as pure functions
// of bytes; ProtocolQKRP only sequences the transport around them.

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kStartByte = 0x02;
constexpr unsigned char kEndByte = 0x03;
constexpr size_t kHeaderSize = 3;      // start byte, body length
constexpr size_t kBodyPrefixSize = 3;  // code (request) or status (reply), sequence byte
constexpr size_t kTrailerSize = 2;     // check byte, end byte
constexpr size_t kFrameOverhead = kHeaderSize + kBodyPrefixSize + kTrailerSize;
constexpr size_t kMaxBodySize = 0xFFFF;  // the 16-bit length field
constexpr size_t kMaxDataSize = kMaxBodySize - kBodyPrefixSize;

// The commands the framing itself knows, from the command table.
using ::qk::protocol::rp::kCmdDeviceParameters;
using ::qk::protocol::rp::kCmdEnvelope;
using ::qk::protocol::rp::kCmdSessionKey;
// The envelope is not numbered: it always carries this sequence byte.
constexpr unsigned char kEnvelopeSequence = 0x00;
// The sequence bytes of the open's handshake, one per try; no other request
// carries them, so ordinary requests are numbered 1 to kLastRequestSequence.
constexpr size_t kHandshakeAttempts = 2;
constexpr unsigned char kHandshakeSequence[kHandshakeAttempts] = {0xFF, 0xFE};
constexpr unsigned char kLastRequestSequence = 0xFD;
constexpr size_t kSessionKeySize = 8;
constexpr size_t kCipherBlockSize = 8;
constexpr size_t kEnvelopeLengthSize = 2;
// The ciphertext is the data of a plain kCmdEnvelope request, so the padded
// plaintext must itself fit that request's length field.
constexpr size_t kMaxEnvelopedBodySize =
    kMaxDataSize / kCipherBlockSize * kCipherBlockSize - kEnvelopeLengthSize;

// A checked reply; data points into the buffer that was parsed.
struct Reply {
    unsigned int status = 0;
    unsigned char sequence = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// The sequence byte a request with this code carries.
constexpr unsigned char requestSequence(unsigned int cmd, unsigned char sequenceNumber) {
    return cmd == kCmdEnvelope ? kEnvelopeSequence : sequenceNumber;
}

constexpr size_t requestBodySize(size_t dataSize) {
    return kBodyPrefixSize + dataSize;
}

// Replaces `frame` with the request frame for code, sequence byte and data.
// The caller keeps dataSize within kMaxDataSize.
void buildRequest(unsigned int cmd, unsigned char sequence, const unsigned char* data,
                  size_t dataSize, Bytes& frame);

// The body length M announced by a reply header (kHeaderSize bytes).
constexpr size_t replyBodySize(const unsigned char* header) {
    return static_cast<size_t>(header[1]) << 8 | header[2];
}

// Checks a whole reply frame (header, body, check byte, end byte) and points
// `reply` at its fields. kOk, or kBadFrame with `reply` untouched.
int parseReply(const unsigned char* frame, size_t size, Reply& reply);

// Plaintext length of an enveloped body: length field, body, zero padding
// up to whole cipher blocks.
constexpr size_t envelopePlaintextSize(size_t bodySize) {
    return (kEnvelopeLengthSize + bodySize + kCipherBlockSize - 1) / kCipherBlockSize *
           kCipherBlockSize;
}

// Replaces `plain` with the envelope plaintext of a request body.
void buildEnvelopePlaintext(unsigned int cmd, unsigned char sequence, const unsigned char* data,
                            size_t dataSize, Bytes& plain);

// Checks a decrypted envelope reply and points `reply` at its fields.
// kOk, or kBadFrame with `reply` untouched.
int parseEnvelopeReply(const unsigned char* plain, size_t size, Reply& reply);

}  // namespace rp
}  // namespace protocol
}  // namespace qk

#endif
