/*
 * Carries one RP command in an encrypted envelope. rpSessionKey stores a random key and returns it
 * to the host; rpEnvelope consumes that key, decrypts the request with it and the link key, has
 * runInner execute the command and encrypts the answer under the same two keys. A failed inner
 * command still gives a successful outer reply, with its status inside the ciphertext.
 */
#include "RpEnvelope.h"

#include <cstring>

#include "EmuCrypto.h"
#include "RpWire.h"

#ifndef QK_RP_LINK_KEY
#error "QK_RP_LINK_KEY must name the link key the library is built with"
#endif

namespace qkemu {
namespace {

constexpr size_t kKeySize = 8;
constexpr size_t kBlock = 8;

}  // namespace

Bytes rpLinkKey() {
    // sizeof counts the terminating zero of the literal, hence the extra one.
    static_assert(sizeof(QK_RP_LINK_KEY) == kKeySize + 1, "the link key is 8 characters");
    const char* key = QK_RP_LINK_KEY;
    return Bytes(key, key + kKeySize);
}

RpReply rpSessionKey(RpContext& ctx) {
    Bytes key = randomBytes(kKeySize);
    ctx.runtime.sessionKey = key;
    return rpOk(std::move(key));
}

RpReply rpEnvelope(RpContext& ctx, const Bytes& data,
                   const std::function<RpReply(uint16_t code, const Bytes& data)>& runInner) {
    if (!ctx.runtime.sessionKey) {
        return rpFail(rpstatus::kKeyMissing);
    }
    const Bytes sessionKey = *ctx.runtime.sessionKey;
    // Cleared before the checks, so a malformed envelope also uses up the key; the local copy
    // still encrypts the reply.
    ctx.runtime.sessionKey.reset();
    if (data.empty() || data.size() % kBlock != 0) {
        return rpFail(rpstatus::kBadParameter);
    }
    const std::optional<Bytes> plain =
        envelopeCipher(rpLinkKey(), sessionKey, data, CipherDirection::kDecrypt);
    if (!plain || plain->size() < 2) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Plaintext: body length (2), code (2), sequence byte, data, zero padding.
    const size_t body = static_cast<size_t>(be16(*plain, 0));
    // The body excludes its own two length bytes. With body 8 in a 16-byte plaintext, data is
    // bytes 5 to 9 and the rest is ignored.
    if (body < kRpMinBody || body + 2 > plain->size()) {
        return rpFail(rpstatus::kBadParameter);
    }
    const uint16_t code = static_cast<uint16_t>(be16(*plain, 2));
    const uint8_t sequence = (*plain)[4];
    const Bytes innerData(plain->begin() + 5, plain->begin() + 2 + static_cast<long>(body));

    RpReply inner = (code == kRpCmdSessionKey || code == kRpCmdEnvelope)
                        ? rpFail(rpstatus::kNotSupported)  // envelopes do not nest
                        : runInner(code, innerData);
    if (inner.data.size() > kRpMaxData) {
        inner = rpFail(rpstatus::kBadParameter);
    }

    // Inner reply: body length (2), status (2), the request's sequence byte,
    // data, zero padding to whole blocks.
    const size_t innerBody = kRpMinBody + inner.data.size();
    Bytes reply;
    reply.push_back(static_cast<uint8_t>(innerBody >> 8));
    reply.push_back(static_cast<uint8_t>(innerBody));
    reply.push_back(static_cast<uint8_t>(inner.status >> 8));
    reply.push_back(static_cast<uint8_t>(inner.status));
    reply.push_back(sequence);
    reply.insert(reply.end(), inner.data.begin(), inner.data.end());
    // Four data bytes make 9 bytes in all, padded to 16.
    while (reply.size() % kBlock != 0) {
        reply.push_back(0x00);
    }
    std::optional<Bytes> cipher =
        envelopeCipher(rpLinkKey(), sessionKey, reply, CipherDirection::kEncrypt);
    if (!cipher) {
        return rpFail(rpstatus::kUnknownError);
    }
    return rpOk(std::move(*cipher));
}

}  // namespace qkemu
