// ReaderDP memory cards: SLE4442, SLE4428 and 24Cxx serial EEPROMs. Each
// operation is one command; the reader checks addresses and lengths itself.

#include <qkreader/ReaderDP.h>

#include "dp/DpExchange.h"
#include "protocol/FrameTraceMask.h"
#include "protocol/dp/DpCommands.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

using dp::Bytes;
using dp::exchange;

namespace {

constexpr size_t kProtection4442Bytes = 4;
constexpr size_t kPin4442Bytes = 3;
// Length fields the reader expects in the PIN and counter requests.
constexpr unsigned int kPin4442RequestLength = 4;
constexpr unsigned int kCounter4442RequestLength = 4;
constexpr unsigned int kCounter4428RequestLength = 1;
// The SLE4428 keeps its PIN in the last two bytes of its 1024.
constexpr unsigned int kPin4428Address = 1022;
constexpr unsigned int kPin4428Length = 2;

// Where memory bytes start in a request's data: after the target, two
// zeros and the address, and in a write-and-protect also a length.
constexpr size_t kWriteDataAt = 5;
constexpr size_t kWriteProtectDataAt = 7;
// A read with protection gives each byte followed by its flag.
constexpr size_t kProtectedReadStride = 2;

// The SLE4428's code is read and changed through the plain memory commands,
// so an access that covers its two bytes carries the code: the trace must
// hide those bytes, wherever in the frame they fall.
protocol::SecretBytes code4428(unsigned int address, size_t length, size_t base,
                               size_t stride = 1) {
    return protocol::memorySecret(address, length, kPin4428Address, kPin4428Length, base, stride);
}

// Target, two zero bytes, then the address.
Bytes addressed(unsigned char target, unsigned int address) {
    Bytes data = {target, 0x00, 0x00};
    util::appendBe16(data, address);  // the reader's address and length fields are 16-bit
    return data;
}

// Target, two zero bytes, the address and the length of a read.
Bytes readRequest(unsigned char target, unsigned int address, unsigned int length) {
    Bytes data = addressed(target, address);
    util::appendBe16(data, length);
    return data;
}

// Target, two zero bytes, the address and then the caller's bytes.
Bytes writeRequest(unsigned char target, unsigned int address, const Bytes& payload) {
    Bytes data = addressed(target, address);
    data.insert(data.end(), payload.begin(), payload.end());
    return data;
}

// A write-style command: target, two zero bytes, the address and the
// caller's bytes. Those are copied here, outside the exchange's own guard.
int sendWrite(Reader& reader, unsigned char code, unsigned char target, unsigned int address,
              const Bytes& payload) {
    return util::codeOnOutOfMemory(
        [&] { return exchange(reader, code, writeRequest(target, address, payload)); });
}

int readInto(Reader& reader, unsigned char code, const Bytes& data, Bytes& out) {
    Bytes reply;
    const int result = exchange(reader, code, data, &reply);
    if (result >= 0) {
        out = reply;
    }
    return result;
}

int readCounter(Reader& reader, const Bytes& data, int& counter) {
    Bytes reply;
    const int result = exchange(reader, protocol::dp::kCmdMemErrorCounter, data, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.empty()) {
        // A success without a counter would report one the card never sent.
        return result == util::kOk ? util::kBadFrame : result;
    }
    counter = reply[0];
    return result;
}

unsigned char target24c(unsigned char type) {
    for (const protocol::dp::Target24c& entry : protocol::dp::kTargets24c) {
        if (entry.type == type) {
            return entry.target;
        }
    }
    return protocol::dp::kTarget24cNone;
}

}  // namespace

// SLE4442.

int ReaderDP::read4442(unsigned int address, unsigned int length, Bytes& data) {
    return readInto(*this, protocol::dp::kCmdMemRead,
                    readRequest(protocol::dp::kTarget4442, address, length), data);
}

int ReaderDP::write4442(unsigned int address, const Bytes& data) {
    return sendWrite(*this, protocol::dp::kCmdMemWrite, protocol::dp::kTarget4442, address, data);
}

int ReaderDP::pRead4442(unsigned int /*address*/, unsigned int /*length*/, Bytes& data) {
    // The protection memory is always read whole: 32 bits over bytes 0 to 31.
    Bytes reply;
    const int result =
        exchange(*this, protocol::dp::kCmd4442ReadProtect,
                 readRequest(protocol::dp::kTarget4442, 0, kProtection4442Bytes), &reply);
    if (result < 0) {
        return result;
    }
    if (reply.size() != kProtection4442Bytes) {
        return util::kBadLength;
    }
    Bytes bits;
    bits.reserve(kProtection4442Bytes * 8);
    for (const unsigned char b : reply) {
        for (int bit = 7; bit >= 0; --bit) {
            bits.push_back(static_cast<unsigned char>((b >> bit) & 0x01));
        }
    }
    data = bits;
    return result;
}

int ReaderDP::pWrite4442(unsigned int address, const Bytes& data) {
    return sendWrite(*this, protocol::dp::kCmd4442WriteProtect, protocol::dp::kTarget4442, address,
                     data);
}

int ReaderDP::verifyPassword4442(const Bytes& password) {
    return sendWrite(*this, protocol::dp::kCmdMemVerify, protocol::dp::kTarget4442, 0, password);
}

int ReaderDP::readPassword4442(Bytes& password) {
    Bytes reply;
    const int result =
        exchange(*this, protocol::dp::kCmdMemReadPin,
                 readRequest(protocol::dp::kTarget4442, 0, kPin4442RequestLength), &reply);
    if (result < 0) {
        return result;
    }
    if (reply.size() != kPin4442Bytes) {
        return util::kBadLength;
    }
    password = reply;
    return static_cast<int>(kPin4442Bytes);
}

int ReaderDP::changePassword4442(const Bytes& password) {
    return sendWrite(*this, protocol::dp::kCmdMemChangePin, protocol::dp::kTarget4442, 0, password);
}

int ReaderDP::getErrorCounter4442(int& counter) {
    return readCounter(*this, readRequest(protocol::dp::kTarget4442, 0, kCounter4442RequestLength),
                       counter);
}

// SLE4428.

int ReaderDP::read4428(unsigned int address, unsigned int length, Bytes& data) {
    const protocol::SecretFrames code({}, code4428(address, length, 0));
    return readInto(*this, protocol::dp::kCmdMemRead,
                    readRequest(protocol::dp::kTarget4428, address, length), data);
}

int ReaderDP::write4428(unsigned int address, const Bytes& data) {
    const protocol::SecretFrames code(code4428(address, data.size(), kWriteDataAt), {});
    return sendWrite(*this, protocol::dp::kCmdMemWrite, protocol::dp::kTarget4428, address, data);
}

int ReaderDP::pReadData4428(unsigned int address, unsigned int length, Bytes& data) {
    const protocol::SecretFrames code({}, code4428(address, length, 0, kProtectedReadStride));
    return readInto(*this, protocol::dp::kCmd4428ReadProtect,
                    readRequest(protocol::dp::kTarget4428, address, length), data);
}

int ReaderDP::pWrite4428(unsigned int address, const Bytes& data) {
    const protocol::SecretFrames code(code4428(address, data.size(), kWriteDataAt), {});
    return sendWrite(*this, protocol::dp::kCmd4428Protect, protocol::dp::kTarget4428, address,
                     data);
}

int ReaderDP::pWriteData4428(unsigned int address, const Bytes& data) {
    const protocol::SecretFrames code(code4428(address, data.size(), kWriteProtectDataAt), {});
    // The caller's bytes are copied here, as in sendWrite.
    return util::codeOnOutOfMemory([&] {
        Bytes request = addressed(protocol::dp::kTarget4428, address);
        util::appendBe16(request, static_cast<unsigned int>(data.size()));
        request.insert(request.end(), data.begin(), data.end());
        return exchange(*this, protocol::dp::kCmd4428WriteProtect, request);
    });
}

int ReaderDP::verifyPassword4428(const Bytes& password) {
    return sendWrite(*this, protocol::dp::kCmdMemVerify, protocol::dp::kTarget4428, 0, password);
}

int ReaderDP::readPassword4428(Bytes& password) {
    const protocol::SecretFrames code({}, code4428(kPin4428Address, kPin4428Length, 0));
    return read4428(kPin4428Address, kPin4428Length, password);
}

int ReaderDP::changePassword4428(const Bytes& password) {
    const protocol::SecretFrames code(code4428(kPin4428Address, password.size(), kWriteDataAt), {});
    return sendWrite(*this, protocol::dp::kCmdMemWrite, protocol::dp::kTarget4428, kPin4428Address,
                     password);
}

int ReaderDP::getErrorCounter4428(int& counter) {
    return readCounter(*this, readRequest(protocol::dp::kTarget4428, 0, kCounter4428RequestLength),
                       counter);
}

// 24Cxx.

int ReaderDP::read24CXX(unsigned int address, unsigned int length, Bytes& data,
                        unsigned char type) {
    return readInto(*this, protocol::dp::kCmdMemRead, readRequest(target24c(type), address, length),
                    data);
}

int ReaderDP::write24CXX(unsigned int address, const Bytes& data, unsigned char type) {
    return sendWrite(*this, protocol::dp::kCmdMemWrite24c, target24c(type), address, data);
}

}  // namespace reader
}  // namespace qk
