// Mifare Classic: key loading and authentication, block read and write, and
// value blocks.

#include <qkreader/ReaderRP.h>

#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "util/MifareLayout.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

namespace {

// Wraps the Mifare Classic commands, with hexadecimal key overloads that convert and then call
// their byte counterparts. Authentication turns a sector into its first block, while reads, writes
// and value operations take a block number directly. A sector has to be authenticated before its
// blocks can be accessed, and that order is left to the caller. Value blocks are written and read
// through mifareWrite and mifareRead, but incrementing and decrementing happen in the reader's
// register and need a transfer to reach the block.
constexpr std::size_t kKeyBytes = 6;
constexpr std::size_t kKeyHexChars = 2 * kKeyBytes;

bool isKeyType(unsigned char keyType) {
    return keyType == util::kKeyA || keyType == util::kKeyB;
}

// The value operations share one layout: the block, then the value least
// significant byte first, as the card stores it.
int valueCommand(Reader& reader, unsigned int code, unsigned int block, unsigned int value) {
    // Adding 100 to block 4 sends 04 64 00 00 00.
    const rp::Bytes payload{
        rp::lowByte(block),       rp::lowByte(value),       rp::lowByte(value >> 8),
        rp::lowByte(value >> 16), rp::lowByte(value >> 24),
    };
    return rp::exchange(reader, code, payload);
}

}  // namespace

int ReaderRP::mifareLoadKey(unsigned char keyType, unsigned int sector, const Bytes& key) {
    if (!isKeyType(keyType)) {
        return util::kBadKeyType;
    }
    if (key.size() != kKeyBytes) {
        return util::kBadLength;
    }
    // The sector travels as given: the reader files the key under it.
    const rp::Bytes payload{
        keyType, rp::lowByte(sector), key[0], key[1], key[2], key[3], key[4], key[5],
    };
    return rp::exchange(*this, protocol::rp::kCmdMifareLoadKey, payload);
}

int ReaderRP::mifareLoadKey(unsigned char keyType, unsigned int sector, const std::string& key) {
    return util::callWithHexInput(
        key, [&](const Bytes& bytes) { return mifareLoadKey(keyType, sector, bytes); });
}

int ReaderRP::mifareAuth(unsigned char keyType, unsigned int sector, const Bytes& key) {
    const int firstBlock = mifareBlockAbs(sector);
    if (firstBlock < 0) {
        return firstBlock;
    }
    if (!isKeyType(keyType)) {
        return util::kBadKeyType;
    }
    if (key.size() != kKeyBytes) {
        return util::kBadLength;
    }
    const rp::Bytes payload{
        keyType, rp::lowByte(firstBlock), key[0], key[1], key[2], key[3], key[4], key[5],
    };
    return rp::exchange(*this, protocol::rp::kCmdMifareAuth, payload);
}

int ReaderRP::mifareAuth(unsigned char keyType, unsigned int sector, const std::string& key) {
    if (key.size() != kKeyHexChars) {
        return util::kBadLength;
    }
    return util::callWithHexInput(
        key, [&](const Bytes& bytes) { return mifareAuth(keyType, sector, bytes); });
}

int ReaderRP::mifareAuthLoad(unsigned char keyType, unsigned int sector) {
    const int firstBlock = mifareBlockAbs(sector);
    if (firstBlock < 0) {
        return firstBlock;
    }
    if (!isKeyType(keyType)) {
        return util::kBadKeyType;
    }
    const rp::Bytes payload{keyType, rp::lowByte(firstBlock)};
    return rp::exchange(*this, protocol::rp::kCmdMifareAuthStored, payload);
}

int ReaderRP::mifareRead(unsigned int block, Bytes& data) {
    const rp::Bytes payload{rp::lowByte(block)};
    return rp::readAll(*this, protocol::rp::kCmdMifareRead, payload, data);
}

int ReaderRP::mifareWrite(unsigned int block, const Bytes& data) {
    // The caller's data is copied here, outside the exchange's own guard.
    return util::codeOnOutOfMemory([&] {
        rp::Bytes payload{rp::lowByte(block)};
        payload.insert(payload.end(), data.begin(), data.end());
        return rp::exchange(*this, protocol::rp::kCmdMifareWrite, payload);
    });
}

int ReaderRP::mifareInitVal(unsigned int block, unsigned int value) {
    return mifareWrite(block, util::valueBlock(block, value));
}

int ReaderRP::mifareReadVal(unsigned int block, unsigned int& value) {
    rp::Bytes data;
    const int read = mifareRead(block, data);
    if (read < 0 || data.size() != util::kBlockBytes) {
        return util::kBadLength;
    }
    unsigned int decoded;
    if (!util::decodeValueBlock(block, data, decoded)) {
        return util::kNotValueBlock;
    }
    value = decoded;
    return static_cast<int>(data.size());
}

int ReaderRP::mifareIncrement(unsigned int block, unsigned int value) {
    const int result = valueCommand(*this, protocol::rp::kCmdMifareIncrement, block, value);
    if (result < 0) {
        return result;
    }
    // The reader changed its value register only; writing it back to the
    // block is what makes the call change the stored value.
    return mifareTransfer(block);
}

int ReaderRP::mifareDecrement(unsigned int block, unsigned int value) {
    const int result = valueCommand(*this, protocol::rp::kCmdMifareDecrement, block, value);
    if (result < 0) {
        return result;
    }
    return mifareTransfer(block);
}

int ReaderRP::mifareRestore(unsigned int block) {
    const rp::Bytes payload{rp::lowByte(block)};
    return rp::exchange(*this, protocol::rp::kCmdMifareRestore, payload);
}

int ReaderRP::mifareTransfer(unsigned int block) {
    const rp::Bytes payload{rp::lowByte(block)};
    return rp::exchange(*this, protocol::rp::kCmdMifareTransfer, payload);
}

}  // namespace reader
}  // namespace qk
