#include "protocol/rp/RpFrame.h"

#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {
namespace rp {

namespace {

// Code, sequence byte and data, as a request body carries them.
void appendBody(unsigned int cmd, unsigned char sequence, const unsigned char* data,
                size_t dataSize, Bytes& out) {
    util::appendBe16(out, cmd);
    out.push_back(sequence);
    out.insert(out.end(), data, data + dataSize);
}

}  // namespace

void buildRequest(unsigned int cmd, unsigned char sequence, const unsigned char* data,
                  size_t dataSize, Bytes& frame) {
    const size_t bodySize = requestBodySize(dataSize);
    frame.clear();
    frame.reserve(bodySize + kHeaderSize + kTrailerSize);
    frame.push_back(kStartByte);
    util::appendBe16(frame, static_cast<uint32_t>(bodySize));
    appendBody(cmd, sequence, data, dataSize, frame);
    frame.push_back(util::xorOf(frame.data() + kHeaderSize, bodySize));
    frame.push_back(kEndByte);
}

int parseReply(const unsigned char* frame, size_t size, Reply& reply) {
    if (size < kHeaderSize || frame[0] != kStartByte) {
        return util::kBadFrame;
    }
    const size_t bodySize = replyBodySize(frame);
    if (bodySize < kBodyPrefixSize || size != kHeaderSize + bodySize + kTrailerSize) {
        return util::kBadFrame;
    }
    const unsigned char* body = frame + kHeaderSize;
    if (body[bodySize + 1] != kEndByte || body[bodySize] != util::xorOf(body, bodySize)) {
        return util::kBadFrame;
    }
    reply.status = util::readBe16(body);
    reply.sequence = body[2];
    reply.data = body + kBodyPrefixSize;
    reply.size = bodySize - kBodyPrefixSize;
    return util::kOk;
}

void buildEnvelopePlaintext(unsigned int cmd, unsigned char sequence, const unsigned char* data,
                            size_t dataSize, Bytes& plain) {
    const size_t bodySize = requestBodySize(dataSize);
    const size_t padded = envelopePlaintextSize(bodySize);
    plain.clear();
    plain.reserve(padded);
    util::appendBe16(plain, static_cast<uint32_t>(bodySize));
    appendBody(cmd, sequence, data, dataSize, plain);
    plain.resize(padded, 0x00);
}

int parseEnvelopeReply(const unsigned char* plain, size_t size, Reply& reply) {
    if (size < kEnvelopeLengthSize) {
        return util::kBadFrame;
    }
    const size_t bodySize = util::readBe16(plain);
    if (bodySize < kBodyPrefixSize || bodySize + kEnvelopeLengthSize > size) {
        return util::kBadFrame;
    }
    const unsigned char* body = plain + kEnvelopeLengthSize;
    reply.status = util::readBe16(body);
    reply.sequence = body[2];
    reply.data = body + kBodyPrefixSize;
    reply.size = bodySize - kBodyPrefixSize;
    return util::kOk;
}

}  // namespace rp
}  // namespace protocol
}  // namespace qk
