#ifndef QKEMU_RP_EMUCRYPTO_H
#define QKEMU_RP_EMUCRYPTO_H

// The firmware's ciphers, taken from libcrypto so that they are independent of
// the library's own DES.

#include <optional>

#include <qkemu/Cards.h>

namespace qkemu {

enum class CipherDirection { kEncrypt, kDecrypt };

// ECB over whole 8-byte blocks with a key of 8 (DES), 16 (two-key triple DES,
// K3 = K1) or 24 bytes (three-key triple DES). Empty when the key length is
// none of these or the input is not a multiple of 8 bytes.
std::optional<Bytes> ecbCipher(const Bytes& key, const Bytes& input, CipherDirection direction);

// Two-key triple DES in EDE form with K1 = K3 = `outer`, K2 = `inner`, as the
// RP envelope uses it.
std::optional<Bytes> envelopeCipher(const Bytes& outer, const Bytes& inner, const Bytes& input,
                                    CipherDirection direction);

// Fresh random bytes for session keys.
Bytes randomBytes(size_t count);

}  // namespace qkemu

#endif
