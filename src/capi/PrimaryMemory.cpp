// The primary C family: SLE4442, SLE4428 and 24Cxx memory cards.

#include "capi/CapiSupport.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

// The verify, change and read calls for the SLE4442 all take this size and no length from the
// caller, so a password buffer handed to them must hold three bytes.
constexpr std::size_t kPassword4442 = 3;
constexpr std::size_t kPassword4428 = 2;
// On an SLE4442 the first 32 bytes can be write-protected, one bit for each. The constant caps the
// protection read whatever length was asked for.
constexpr std::size_t kProtectionBits4442 = 32;
// The SLE4428 read with protection carries a protection flag beside each data byte.
constexpr std::size_t kProtectedReadFactor = 2;

using ReadOp = int (Reader::*)(unsigned int, unsigned int, Bytes&);
using WriteOp = int (Reader::*)(unsigned int, const Bytes&);
using PasswordOp = int (Reader::*)(const Bytes&);
using CounterOp = int (Reader::*)(int&);

// A read of `length` bytes at `offset`; a conforming reader answers no more
// than `limit` bytes, and a longer answer is refused rather than written.
int readMemory(void* handle, ReadOp op, uint32_t offset, uint32_t length, unsigned char* data,
               std::size_t limit) {
    // The lambda holds the whole operation, and op is a pointer to a Reader member, so one body
    // serves both card types. Only the operation and the limit differ between the callers.
    return withReader(handle, [&](Reader& reader) {
        // Tested before the operation runs, so a null buffer is refused without a card exchange.
        if (data == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        // The operation fills bytes through its reference parameter, while its return code becomes
        // the first argument. The limit travels with them because the card's answer may differ in
        // size from the requested length.
        return bytesResult((reader.*op)(offset, length, bytes), bytes, data, limit);
    });
}

int writeMemory(void* handle, WriteOp op, uint32_t offset, uint32_t length,
                const unsigned char* data) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        // The input is gathered before the card is touched. A negative result is returned as it is
        // and the write operation is not called.
        const int read = readInput(data, length, bytes);
        return read < 0 ? read : (reader.*op)(offset, bytes);
    });
}

// Verification and password change share this path because both send a password of fixed size and
// get only a result code back. The caller passes no length, so size must be the constant of the
// same card type as op.
int sendPassword(void* handle, PasswordOp op, const unsigned char* password, std::size_t size) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        const int read = readFixed(password, size, bytes);
        return read < 0 ? read : (reader.*op)(bytes);
    });
}

// The operation takes no offset or length, so it does not fit ReadOp and its type is written out
// here. The size serves as the limit for the answer.
int readPassword(void* handle, int (Reader::*op)(Bytes&), unsigned char* password,
                 std::size_t size) {
    return withReader(handle, [&](Reader& reader) {
        if (password == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return opBytesResult((reader.*op)(bytes), bytes, password, size);
    });
}

int errorCounter(void* handle, CounterOp op, int* counter) {
    return withReader(handle, [&](Reader& reader) {
        if (counter == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        int value = 0;
        // The operation writes to a local variable, and the caller's counter is set only for a
        // result of zero or more. After a failure the caller's integer keeps its old value.
        const int result = (reader.*op)(value);
        if (result >= 0) {
            *counter = value;
        }
        return result;
    });
}

}  // namespace

extern "C" {

// The requested length is also the limit: asking for 16 bytes lets at most 16 reach data.
int QK_CALL qkRead4442(void* handle, uint32_t offset, uint32_t length, unsigned char* data) {
    return readMemory(handle, &Reader::read4442, offset, length, data, length);
}

int QK_CALL qkWrite4442(void* handle, uint32_t offset, uint32_t length, const unsigned char* data) {
    return writeMemory(handle, &Reader::write4442, offset, length, data);
}

// The limit here does not follow length. A request for 4 still permits an answer of 32 bytes, so
// bits must always have room for 32.
int QK_CALL qkPRead4442(void* handle, uint32_t offset, uint32_t length, unsigned char* bits) {
    return readMemory(handle, &Reader::pRead4442, offset, length, bits, kProtectionBits4442);
}

int QK_CALL qkPWrite4442(void* handle, uint32_t offset, uint32_t length,
                         const unsigned char* data) {
    return writeMemory(handle, &Reader::pWrite4442, offset, length, data);
}

int QK_CALL qkVerifyPassword4442(void* handle, const unsigned char* password) {
    return sendPassword(handle, &Reader::verifyPassword4442, password, kPassword4442);
}

int QK_CALL qkReadPassword4442(void* handle, unsigned char* password) {
    return readPassword(handle, &Reader::readPassword4442, password, kPassword4442);
}

int QK_CALL qkChangePassword4442(void* handle, const unsigned char* password) {
    return sendPassword(handle, &Reader::changePassword4442, password, kPassword4442);
}

int QK_CALL qkGetErrorCounter4442(void* handle, int* counter) {
    return errorCounter(handle, &Reader::getErrorCounter4442, counter);
}

int QK_CALL qkRead4428(void* handle, uint32_t offset, uint32_t length, unsigned char* data) {
    return readMemory(handle, &Reader::read4428, offset, length, data, length);
}

int QK_CALL qkWrite4428(void* handle, uint32_t offset, uint32_t length, const unsigned char* data) {
    return writeMemory(handle, &Reader::write4428, offset, length, data);
}

// The limit is twice the length, so a request for 16 bytes needs a buffer of 32. Widening length
// to size_t before multiplying keeps a large value from wrapping in 32 bits where size_t is wider.
int QK_CALL qkPReadData4428(void* handle, uint32_t offset, uint32_t length, unsigned char* data) {
    return readMemory(handle, &Reader::pReadData4428, offset, length, data,
                      kProtectedReadFactor * std::size_t{length});
}

int QK_CALL qkPWrite4428(void* handle, uint32_t offset, uint32_t length,
                         const unsigned char* data) {
    return writeMemory(handle, &Reader::pWrite4428, offset, length, data);
}

int QK_CALL qkPWriteData4428(void* handle, uint32_t offset, uint32_t length,
                             const unsigned char* data) {
    return writeMemory(handle, &Reader::pWriteData4428, offset, length, data);
}

int QK_CALL qkVerifyPassword4428(void* handle, const unsigned char* password) {
    return sendPassword(handle, &Reader::verifyPassword4428, password, kPassword4428);
}

int QK_CALL qkReadPassword4428(void* handle, unsigned char* password) {
    return readPassword(handle, &Reader::readPassword4428, password, kPassword4428);
}

int QK_CALL qkChangePassword4428(void* handle, const unsigned char* password) {
    return sendPassword(handle, &Reader::changePassword4428, password, kPassword4428);
}

int QK_CALL qkGetErrorCounter4428(void* handle, int* counter) {
    return errorCounter(handle, &Reader::getErrorCounter4428, counter);
}

// The card type comes before the buffer here but last in the reader operation.
int QK_CALL qkRead24CXX(void* handle, uint32_t offset, uint32_t length, uint32_t type,
                        unsigned char* data) {
    // The extra card type keeps this operation from matching ReadOp, so the steps of readMemory
    // are repeated here. A change to the null check or the limit there needs the same change here.
    return withReader(handle, [&](Reader& reader) {
        if (data == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult(reader.read24CXX(offset, length, bytes, low8(type)), bytes, data,
                           length);
    });
}

int QK_CALL qkWrite24CXX(void* handle, uint32_t offset, uint32_t length, uint32_t type,
                         const unsigned char* data) {
    // This follows writeMemory in the same way: gather the input first, return a negative result
    // unchanged, and only then call the reader with the card type last.
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        const int read = readInput(data, length, bytes);
        return read < 0 ? read : reader.write24CXX(offset, bytes, low8(type));
    });
}

}  // extern "C"
