#define OPENSSL_SUPPRESS_DEPRECATED
#include "EmuCrypto.h"

#include <openssl/des.h>
#include <openssl/rand.h>

#include <cstdint>
#include <random>

namespace qkemu {
namespace {

constexpr size_t kBlock = 8;

// Reads exactly 8 bytes from key8, so the caller must have checked the key length. The unchecked
// setter takes any key as it is, without refusing wrong parity or weak keys.
DES_key_schedule scheduleOf(const uint8_t* key8) {
    DES_cblock block;
    for (size_t i = 0; i < kBlock; ++i) {
        block[i] = key8[i];
    }
    DES_key_schedule schedule;
    DES_set_key_unchecked(&block, &schedule);
    return schedule;
}

}  // namespace

std::optional<Bytes> ecbCipher(const Bytes& key, const Bytes& input, CipherDirection direction) {
    if (input.size() % kBlock != 0) {
        return std::nullopt;
    }
    if (key.size() != 8 && key.size() != 16 && key.size() != 24) {
        return std::nullopt;
    }
    DES_key_schedule k1 = scheduleOf(key.data());
    // A 16-byte key gives K1, K2, K1. With 8 bytes k2 and k3 are mere copies that the single-DES
    // branch below leaves unused.
    DES_key_schedule k2 = key.size() >= 16 ? scheduleOf(key.data() + 8) : k1;
    DES_key_schedule k3 = key.size() == 24 ? scheduleOf(key.data() + 16) : k1;
    const int enc = direction == CipherDirection::kEncrypt ? DES_ENCRYPT : DES_DECRYPT;

    Bytes output(input.size());
    for (size_t off = 0; off < input.size(); off += kBlock) {
        DES_cblock in;
        DES_cblock out;
        for (size_t i = 0; i < kBlock; ++i) {
            in[i] = input[off + i];
        }
        if (key.size() == 8) {
            DES_ecb_encrypt(&in, &out, &k1, enc);
        } else {
            DES_ecb3_encrypt(&in, &out, &k1, &k2, &k3, enc);
        }
        for (size_t i = 0; i < kBlock; ++i) {
            output[off + i] = out[i];
        }
    }
    return output;
}

std::optional<Bytes> envelopeCipher(const Bytes& outer, const Bytes& inner, const Bytes& input,
                                    CipherDirection direction) {
    if (outer.size() != kBlock || inner.size() != kBlock) {
        return std::nullopt;
    }
    Bytes key = outer;
    key.insert(key.end(), inner.begin(), inner.end());
    return ecbCipher(key, input, direction);
}

Bytes randomBytes(size_t count) {
    // The key only needs to differ between envelopes, not to be secret. A
    // generator seeded once per thread answers without the system calls
    // libcrypto makes on every draw (it checks its process id each time),
    // and does not stop the emulator where libcrypto finds no entropy.
    thread_local std::mt19937_64 generator = [] {
        uint64_t seed = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) {
            std::random_device device;
            seed = (static_cast<uint64_t>(device()) << 32) ^ device();
        }
        return std::mt19937_64(seed);
    }();
    Bytes out(count);
    for (auto& b : out) {
        b = static_cast<uint8_t>(generator() >> 56);
    }
    return out;
}

}  // namespace qkemu
