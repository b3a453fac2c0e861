// The legacy C family's pure functions: hex and integer conversions, block
// check characters and single DES. None takes a handle.

#include <cstring>
#include <string>

#include "capi/CapiSupport.h"
#include "util/Bytes.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

constexpr unsigned char kDesDecrypt = 0;
constexpr unsigned char kDesEncrypt = 1;
// An int16_t, to match the type low16 returns in the key length check.
constexpr int16_t kDesKeyLength = 8;
// The 8-bit answers of ck_bcc and comm_bcc: -55 and -23 as signed bytes.
constexpr unsigned char kBccMismatch = 0xC9;
constexpr unsigned char kBccNotSupported = 0xE9;

// Lengths are checked before pointers, so a call wrong in both ways reports kBadLength.
int singleDes(unsigned char type, const unsigned char* key, int32_t keyLength,
              const unsigned char* data, int dataLength, unsigned char* out) {
    // The key length is judged by its low 16 bits (0x10008 passes as 8), the data length by its
    // full value, which must lie in 1..65535.
    if (low16(keyLength) != kDesKeyLength || dataLength <= 0 ||
        static_cast<std::size_t>(dataLength) > kMaxInputBytes) {
        return kBadLength;
    }
    if (key == nullptr || data == nullptr || out == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        Bytes result;
        const int status = Reader::des(type, Bytes(key, key + kDesKeyLength),
                                       Bytes(data, data + dataLength), result);
        if (status == kOk) {
            // `out` is written only when the status is exactly kOk, and must have room for the
            // whole result. The input was copied beforehand, so `out` may be the same buffer as
            // `data`.
            std::memcpy(out, result.data(), result.size());
        }
        return status;
    });
}

}  // namespace

extern "C" {

short QK_CALL asc_hex(const char* hex, unsigned char* bin, int32_t length) {
    // Zero has to be refused here: readText would take it as "read up to the NUL".
    if (length <= 0) {
        return legacy(kBadLength);
    }
    if (hex == nullptr || bin == nullptr) {
        return legacy(kBadParameter);
    }
    return legacy(guarded([&] {
        // Exactly length characters, but never past the caller's NUL.
        std::string text;
        const int read = readText(hex, length, text);
        if (read < 0) {
            return read;
        }
        Bytes bytes;
        const int result = Reader::hexToBin(text, bytes);
        if (result >= 0) {
            // `bin` is given without a size and must hold all converted bytes. On a negative
            // result it stays unwritten.
            std::memcpy(bin, bytes.data(), bytes.size());
        }
        return result;
    }));
}

// Here `length` counts bytes, while in asc_hex it counts hex characters. More than 65535 bytes
// gives -12 from readInput.
short QK_CALL hex_asc(const unsigned char* bin, char* hex, int32_t length) {
    if (length <= 0) {
        return legacy(kBadLength);
    }
    if (bin == nullptr || hex == nullptr) {
        return legacy(kBadParameter);
    }
    return legacy(guarded([&] {
        Bytes bytes;
        const int read = readInput(bin, length, bytes);
        if (read < 0) {
            return read;
        }
        std::string text;
        const int result = Reader::binToHex(bytes, text);
        if (result >= 0) {
            // The extra byte is the terminating NUL, so `hex` needs room for one character more
            // than the digits.
            std::memcpy(hex, text.c_str(), text.size() + 1);
        }
        return result;
    }));
}

short QK_CALL asc_asc(const unsigned char* source, unsigned char* destination, int32_t length) {
    // Nothing to copy counts as success, even with null pointers, so this test must stay ahead of
    // the pointer check.
    if (length <= 0) {
        return kOk;
    }
    if (source == nullptr || destination == nullptr) {
        return legacy(kBadParameter);
    }
    // memmove, so the two ranges may overlap. The length is used in full, without the 16-bit cut.
    std::memmove(destination, source, static_cast<std::size_t>(length));
    return kOk;
}

// Writes the low 16 bits, low byte first: 0x12345678 gives 78 56 and -2 gives FE FF.
short QK_CALL short_uchar(int32_t value, unsigned char* bytes) {
    if (bytes == nullptr) {
        return legacy(kBadParameter);
    }
    const uint32_t bits = static_cast<uint32_t>(value);
    bytes[0] = static_cast<unsigned char>(bits & 0xFF);
    bytes[1] = static_cast<unsigned char>((bits >> 8) & 0xFF);
    return kOk;
}

// The inverse of short_uchar: FE FF is read as 0xFFFE and returned as -2.
short QK_CALL uchar_short(const unsigned char* bytes, int16_t* value) {
    if (bytes == nullptr || value == nullptr) {
        return legacy(kBadParameter);
    }
    *value = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
    return kOk;
}

// Shifting makes the order low byte first whatever the host's own order: 0x12345678 gives 78 56 34
// 12.
short QK_CALL long_uchar(int32_t value, unsigned char* bytes) {
    if (bytes == nullptr) {
        return legacy(kBadParameter);
    }
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
    }
    return kOk;
}

// A float arrives in a floating-point register on 64-bit hosts, so this
// cannot share long_uchar's code there; it writes the same 32 bits.
short QK_CALL float_uchar(float value, unsigned char* bytes) {
    static_assert(sizeof(float) == sizeof(int32_t), "a float is 32 bits wide");
    int32_t bits = 0;
    // Copies the bit pattern; a cast would convert the number instead. As an IEEE 754 float, 1.0
    // is 0x3F800000 and comes out as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return long_uchar(bits, bytes);
}

short QK_CALL uchar_long(const unsigned char* bytes, int32_t* value) {
    if (bytes == nullptr || value == nullptr) {
        return legacy(kBadParameter);
    }
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        // Widened to unsigned before the shift, because a byte of 0x80 or more moved up by 24
        // would not fit a signed int.
        bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    // uchar_float shares this code, so `value` may really point to a float; memcpy stores the bits
    // without assuming an int32_t there.
    std::memcpy(value, &bits, sizeof bits);
    return kOk;
}

// Both take pointers, which travel alike whatever they point to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
short QK_CALL uchar_float(const unsigned char* bytes, float* value) QK_ALIAS(uchar_long);
#pragma GCC diagnostic pop

unsigned char QK_CALL cr_bcc(int32_t length, const unsigned char* data) {
    if (low16(length) <= 0 || data == nullptr) {
        return 0;
    }
    return xorOf(data, static_cast<std::size_t>(low16(length)));
}

unsigned char QK_CALL ck_bcc(int32_t length, const unsigned char* data) {
    if (low16(length) <= 0 || data == nullptr) {
        return 0;
    }
    return xorOf(data, static_cast<std::size_t>(low16(length))) == 0 ? 0 : kBccMismatch;
}

unsigned char QK_CALL comm_bcc(intptr_t, intptr_t) {
    return kBccNotSupported;
}

int QK_CALL DES_Encrypt(const unsigned char* key, int32_t keyLength, const unsigned char* data,
                        int dataLength, unsigned char* out) {
    return singleDes(kDesEncrypt, key, keyLength, data, dataLength, out);
}

int QK_CALL DES_Decrypt(const unsigned char* key, int32_t keyLength, const unsigned char* data,
                        int dataLength, unsigned char* out) {
    return singleDes(kDesDecrypt, key, keyLength, data, dataLength, out);
}

// Takes no key length, so the key must be 8 bytes. The data length is the low 16 bits, unsigned:
// 0x10008 counts as 8, and 0x10000 becomes 0, which singleDes refuses.
int QK_CALL ic_encrypt(const unsigned char* key, const unsigned char* data, uint32_t length,
                       unsigned char* out) {
    return DES_Encrypt(key, kDesKeyLength, data, static_cast<int>(length & 0xFFFF), out);
}

int QK_CALL ic_decrypt(const unsigned char* key, const unsigned char* data, uint32_t length,
                       unsigned char* out) {
    return DES_Decrypt(key, kDesKeyLength, data, static_cast<int>(length & 0xFFFF), out);
}

// Ignores its arguments and does no work, so kOk here tells nothing about a card or key.
short QK_CALL Authenticate(intptr_t, intptr_t) {
    return kOk;
}

short QK_CALL SetInit(intptr_t, intptr_t, intptr_t) {
    return kOk;
}

}  // extern "C"
