#ifndef QK_TESTS_PROTOCOL_RPTESTDEVICE_H
#define QK_TESTS_PROTOCOL_RPTESTDEVICE_H

// The device side of the RP frame, written separately from the library's
// codec so that a shared mistake cannot cancel out. Triple DES comes from
// OpenSSL as an independent oracle.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>
#include <string>
#include <vector>

namespace qk {
namespace test {

using Bytes = std::vector<unsigned char>;

// What the device sends: 02, length, status, sequence, data, XOR, 03.
inline Bytes rpReply(unsigned int status, unsigned char sequence, const Bytes& data = {}) {
    Bytes body = {static_cast<unsigned char>(status >> 8), static_cast<unsigned char>(status),
                  sequence};
    body.insert(body.end(), data.begin(), data.end());
    unsigned char check = 0;
    for (const unsigned char b : body) {
        check ^= b;
    }
    Bytes frame = {0x02, static_cast<unsigned char>(body.size() >> 8),
                   static_cast<unsigned char>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(check);
    frame.push_back(0x03);
    return frame;
}

// A request as the device sees it.
struct RpRequest {
    unsigned int code = 0;
    unsigned char sequence = 0;
    Bytes data;
};

inline RpRequest rpParseRequest(const Bytes& frame) {
    RpRequest r;
    r.code = static_cast<unsigned int>(frame.at(3)) << 8 | frame.at(4);
    r.sequence = frame.at(5);
    r.data.assign(frame.begin() + 6, frame.end() - 2);
    return r;
}

inline const Bytes& linkKey() {
    static const Bytes key = [] {
        const std::string text = QK_RP_LINK_KEY;
        return Bytes(text.begin(), text.end());
    }();
    return key;
}

// Two-key EDE ECB: K1 = link key, K2 = session key, K3 = K1.
inline Bytes oracleDes3(const Bytes& sessionKey, const Bytes& in, bool encrypt) {
    DES_cblock k1;
    DES_cblock k2;
    std::memcpy(k1, linkKey().data(), 8);
    std::memcpy(k2, sessionKey.data(), 8);
    DES_key_schedule s1;
    DES_key_schedule s2;
    DES_set_key_unchecked(&k1, &s1);
    DES_set_key_unchecked(&k2, &s2);
    Bytes out(in.size());
    for (size_t i = 0; i + 8 <= in.size(); i += 8) {
        DES_cblock block;
        DES_cblock result;
        std::memcpy(block, in.data() + i, 8);
        DES_ecb3_encrypt(&block, &result, &s1, &s2, &s1, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(out.data() + i, result, 8);
    }
    return out;
}

}  // namespace test
}  // namespace qk

#endif
