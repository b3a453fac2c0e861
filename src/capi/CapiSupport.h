#ifndef QK_CAPI_CAPISUPPORT_H
#define QK_CAPI_CAPISUPPORT_H

// What every exported C function needs: the handle lookup, argument
// narrowing, copying between caller memory and byte vectors, and the guard
// that keeps C++ exceptions inside the library.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <qkreader.h>
#include <qkreader/Reader.h>
#include <qkreader/ReaderContainer.h>

#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

// A second exported name for a function: the same code at the same address.
// On 32-bit Windows the symbols of stdcall functions carry their argument
// size (name@N), which an alias cannot name from here; the DLL's
// module-definition file exports the second name at the target's address
// instead (cmake/QkWindowsDll.cmake), and code inside the library calls the
// target's name.
#if defined(_WIN32)
#define QK_ALIAS(target)
#else
#define QK_ALIAS(target) __attribute__((alias(#target)))
#endif

namespace qk {
namespace capi {

using Bytes = reader::Reader::Bytes;

// No reader frame carries more than 65535 data bytes, so a longer caller
// input is refused before any caller memory past that is read.
constexpr std::size_t kMaxInputBytes = 0xFFFF;
// The conversions and DES take no more than a frame carries either: byte
// inputs up to kMaxInputBytes, hex text up to two characters for each.
constexpr std::size_t kMaxInputText = 2 * kMaxInputBytes;

// The largest outputs the header promises (see qkreader.h).
constexpr std::size_t kMaxText = QK_TEXT_MAX - 1;  // characters before the NUL
constexpr std::size_t kMaxAtr = QK_ATR_MAX;
constexpr std::size_t kMaxResetRecord = QK_RESET_EXT_MAX;
constexpr std::size_t kMaxReply = QK_REPLY_MAX;
constexpr std::size_t kMaxUid = QK_UID_MAX;
constexpr std::size_t kMaxAts = QK_ATS_MAX;
constexpr std::size_t kMaxTypeB = QK_TYPEB_MAX;
constexpr std::size_t kMifareBlock = QK_MIFARE_BLOCK_SIZE;

// The open reader a handle names, or null (the caller then answers -11).
inline reader::Reader* findReader(void* handle) {
    return reader::ReaderContainer::getInstance()->find(handle);
}

inline unsigned char low8(uint32_t value) {
    return static_cast<unsigned char>(value & 0xFF);
}

// Legacy offsets and lengths are the low 16 bits of the argument, sign-extended.
inline int16_t low16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

// The same, passed on as the primary family's unsigned 32-bit value.
inline uint32_t wide16(int32_t value) {
    return static_cast<uint32_t>(int32_t{low16(value)});
}

// Runs the body of an exported function; an exception that would otherwise
// cross into a C caller becomes an error code, the outputs left unwritten.
template <typename Body>
int guarded(Body&& body) {
    try {
        return util::codeOnOutOfMemory(body);
    } catch (const std::exception&) {
        return util::kReaderUnknownError;
    }
}

// Looks the handle up and runs `body` with the reader; -11 for a handle that
// is not an open reader, without calling anything.
template <typename Body>
int withReader(void* handle, Body&& body) {
    reader::Reader* reader = findReader(handle);
    if (reader == nullptr) {
        return util::kInvalidHandle;
    }
    return guarded([&] { return body(*reader); });
}

// Fixed-size inputs (keys, identifiers, passwords, blocks) are read in full.
inline int readFixed(const unsigned char* data, std::size_t size, Bytes& out) {
    if (data == nullptr) {
        return util::kBadParameter;
    }
    out.assign(data, data + size);
    return util::kOk;
}

// The 16-bit result of the legacy family: the code or count in the low half.
inline short legacy(int result) {
    return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFF));
}

// Copies `length` caller bytes into `out`. A null pointer with something to
// read gives -8, a length outside 0..limit gives -12; 0 otherwise.
inline int readInput(const unsigned char* data, long long length, Bytes& out,
                     std::size_t limit = kMaxInputBytes) {
    if (length < 0 || static_cast<unsigned long long>(length) > limit) {
        return util::kBadLength;
    }
    if (length > 0 && data == nullptr) {
        return util::kBadParameter;
    }
    out.assign(data, data + length);
    return util::kOk;
}

// Takes a caller's text: `length` characters but never past its NUL, or up
// to its NUL when `length` is 0. A length, or a NUL-ended text, beyond
// kMaxInputText gives -12 before more than that is read; a negative length
// gives -12 too.
inline int readText(const char* text, long long length, std::string& out) {
    if (length < 0 || static_cast<unsigned long long>(length) > kMaxInputText) {
        return util::kBadLength;
    }
    if (text == nullptr) {
        return util::kBadParameter;
    }
    const std::size_t bound = length == 0 ? kMaxInputText + 1 : static_cast<std::size_t>(length);
    const std::size_t size = strnlen(text, bound);
    if (size > kMaxInputText) {
        return util::kBadLength;
    }
    out.assign(text, size);
    return util::kOk;
}

// Copies a whole result vector to caller memory that the header promises
// holds `limit` bytes; -12 (nothing written) when the result is longer.
inline int writeOutput(const Bytes& bytes, unsigned char* out, std::size_t limit) {
    if (bytes.size() > limit) {
        return util::kBadLength;
    }
    if (!bytes.empty()) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
    return util::kOk;
}

// The part of a text before its first NUL, which is what a C caller sees.
inline std::size_t visibleLength(const std::string& text) {
    return std::strlen(text.c_str());
}

// Copies a text up to its first NUL and terminates it; -12 (nothing written)
// when that part exceeds `limit` characters.
inline int writeText(const std::string& text, char* out, std::size_t limit = kMaxText) {
    const std::size_t length = visibleLength(text);
    if (length > limit) {
        return util::kBadLength;
    }
    std::memcpy(out, text.c_str(), length);
    out[length] = '\0';
    return util::kOk;
}

// The "bytes" result kind: on success the result vector goes to the caller
// and the result is its length.
inline int bytesResult(int result, const Bytes& bytes, unsigned char* out, std::size_t limit) {
    if (result < 0) {
        return result;
    }
    const int written = writeOutput(bytes, out, limit);
    return written < 0 ? written : static_cast<int>(bytes.size());
}

// The "op+bytes" result kind: the vector goes to the caller, the result is
// the operation's own.
inline int opBytesResult(int result, const Bytes& bytes, unsigned char* out, std::size_t limit) {
    if (result < 0) {
        return result;
    }
    const int written = writeOutput(bytes, out, limit);
    return written < 0 ? written : result;
}

// The "text" result kind: the text goes to the caller, the result is its length.
inline int textResult(int result, const std::string& text, char* out,
                      std::size_t limit = kMaxText) {
    if (result < 0) {
        return result;
    }
    const int written = writeText(text, out, limit);
    return written < 0 ? written : static_cast<int>(text.size());
}

}  // namespace capi
}  // namespace qk

#endif
