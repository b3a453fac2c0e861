// Synchronous memory cards: SLE4442, SLE4428 and 24Cxx. The reader runs the
// card protocols and checks addresses; the library only lays out address,
// length and data.

#include <qkreader/ReaderRP.h>

#include "protocol/FrameTraceMask.h"
#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

namespace {

constexpr std::size_t kProtectionBytes4442 = 4;
constexpr std::size_t kCodeBytes4442 = 3;
constexpr std::size_t kCodeBytes4428 = 2;
constexpr int kBitsPerByte = 8;
// A write's data bytes follow the address and the count; a read with
// protection gives each byte followed by its flag.
constexpr std::size_t kWriteDataAt = 4;
constexpr std::size_t kProtectedReadStride = 2;
// The SLE4428 keeps its code in the last two of its 1024 bytes, where the
// plain memory commands reach it too: an access that covers them carries the
// code, and the trace must hide those bytes.
constexpr unsigned int kCodeAddress4428 = 1022;

protocol::SecretBytes code4428(unsigned int address, std::size_t length, std::size_t base,
                               std::size_t stride = 1) {
    return protocol::memorySecret(address, length, kCodeAddress4428, kCodeBytes4428, base, stride);
}

// address (2), length (2); the reply is the caller's data. Result 0.
int readMemory(Reader& reader, unsigned int code, unsigned int address, unsigned int length,
               rp::Bytes& data) {
    rp::Bytes payload;
    util::appendBe16(payload, address);
    util::appendBe16(payload, length);
    rp::Bytes reply;
    const int result = rp::exchange(reader, code, payload, &reply);
    if (result < 0) {
        return result;
    }
    data = reply;
    return result;
}

// address (2), n (2), then the n data bytes.
int writeMemory(Reader& reader, unsigned int code, unsigned int address, const rp::Bytes& data) {
    const unsigned int n = static_cast<unsigned int>(data.size());
    // The caller's data is copied here, outside the exchange's own guard.
    return util::codeOnOutOfMemory([&] {
        rp::Bytes payload;
        util::appendBe16(payload, address);
        util::appendBe16(payload, n);
        payload.insert(payload.end(), data.begin(), data.end());
        return rp::exchange(reader, code, payload);
    });
}

// A security code of exactly `bytes` bytes; anything else is rejected.
int readCode(Reader& reader, unsigned int code, std::size_t bytes, rp::Bytes& out) {
    rp::Bytes reply;
    const int result = rp::exchange(reader, code, {}, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.size() != bytes) {
        return util::kBadLength;
    }
    out = reply;
    return static_cast<int>(out.size());
}

int readErrorCounter(Reader& reader, unsigned int code, int& counter) {
    rp::Bytes reply;
    const int result = rp::exchange(reader, code, {}, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.empty()) {
        return util::kBadFrame;  // the counter byte is missing
    }
    counter = reply[0];
    return result;
}

}  // namespace

int ReaderRP::selectMemoryCard(unsigned char type) {
    const rp::Bytes payload{type};
    return rp::exchange(*this, protocol::rp::kCmdSelectMemoryCard, payload);
}

int ReaderRP::read4442(unsigned int address, unsigned int length, Bytes& data) {
    return readMemory(*this, protocol::rp::kCmdRead4442, address, length, data);
}

int ReaderRP::write4442(unsigned int address, const Bytes& data) {
    return writeMemory(*this, protocol::rp::kCmdWrite4442, address, data);
}

int ReaderRP::pRead4442(unsigned int address, unsigned int length, Bytes& bits) {
    rp::Bytes reply;
    const int result =
        readMemory(*this, protocol::rp::kCmdReadProtection4442, address, length, reply);
    if (result < 0) {
        return result;
    }
    if (reply.size() != kProtectionBytes4442) {
        return util::kBadLength;
    }
    // One entry per protection bit, the most significant bit of each byte first.
    rp::Bytes expanded;
    expanded.reserve(kProtectionBytes4442 * kBitsPerByte);
    for (const unsigned char byte : reply) {
        for (int k = 0; k < kBitsPerByte; ++k) {
            expanded.push_back(static_cast<unsigned char>(byte >> (kBitsPerByte - 1 - k) & 1));
        }
    }
    bits = expanded;
    return result;
}

int ReaderRP::pWrite4442(unsigned int address, const Bytes& data) {
    return writeMemory(*this, protocol::rp::kCmdWriteProtection4442, address, data);
}

int ReaderRP::verifyPassword4442(const Bytes& password) {
    return rp::exchange(*this, protocol::rp::kCmdVerify4442, password);
}

int ReaderRP::readPassword4442(Bytes& password) {
    return readCode(*this, protocol::rp::kCmdReadCode4442, kCodeBytes4442, password);
}

int ReaderRP::changePassword4442(const Bytes& password) {
    return rp::exchange(*this, protocol::rp::kCmdChangeCode4442, password);
}

int ReaderRP::getErrorCounter4442(int& counter) {
    return readErrorCounter(*this, protocol::rp::kCmdErrorCounter4442, counter);
}

int ReaderRP::read4428(unsigned int address, unsigned int length, Bytes& data) {
    const protocol::SecretFrames code({}, code4428(address, length, 0));
    return readMemory(*this, protocol::rp::kCmdRead4428, address, length, data);
}

int ReaderRP::write4428(unsigned int address, const Bytes& data) {
    const protocol::SecretFrames code(code4428(address, data.size(), kWriteDataAt), {});
    return writeMemory(*this, protocol::rp::kCmdWrite4428, address, data);
}

int ReaderRP::pReadData4428(unsigned int address, unsigned int length, Bytes& data) {
    const protocol::SecretFrames code({}, code4428(address, length, 0, kProtectedReadStride));
    return readMemory(*this, protocol::rp::kCmdReadProtected4428, address, length, data);
}

int ReaderRP::pWrite4428(unsigned int address, const Bytes& data) {
    const protocol::SecretFrames code(code4428(address, data.size(), kWriteDataAt), {});
    return writeMemory(*this, protocol::rp::kCmdWriteProtection4428, address, data);
}

int ReaderRP::pWriteData4428(unsigned int address, const Bytes& data) {
    const protocol::SecretFrames code(code4428(address, data.size(), kWriteDataAt), {});
    return writeMemory(*this, protocol::rp::kCmdWriteProtected4428, address, data);
}

int ReaderRP::verifyPassword4428(const Bytes& password) {
    return rp::exchange(*this, protocol::rp::kCmdVerify4428, password);
}

int ReaderRP::readPassword4428(Bytes& password) {
    return readCode(*this, protocol::rp::kCmdReadCode4428, kCodeBytes4428, password);
}

int ReaderRP::changePassword4428(const Bytes& password) {
    return rp::exchange(*this, protocol::rp::kCmdChangeCode4428, password);
}

int ReaderRP::getErrorCounter4428(int& counter) {
    return readErrorCounter(*this, protocol::rp::kCmdErrorCounter4428, counter);
}

// The RP reader tells the EEPROM sizes apart itself; the type is for the
// older generation.
int ReaderRP::read24CXX(unsigned int address, unsigned int length, Bytes& data,
                        unsigned char /*type*/) {
    return readMemory(*this, protocol::rp::kCmdRead24Cxx, address, length, data);
}

int ReaderRP::write24CXX(unsigned int address, const Bytes& data, unsigned char /*type*/) {
    return writeMemory(*this, protocol::rp::kCmdWrite24Cxx, address, data);
}

}  // namespace reader
}  // namespace qk
