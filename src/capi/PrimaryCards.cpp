// The primary C family: contact CPU cards and SAMs, contactless type A and
// B cards with Mifare Classic.

#include <cstring>
#include <string>

#include "capi/CapiSupport.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

// Callers pass no length for identifiers and keys, so these sizes are how many bytes are read from
// their pointers.
constexpr std::size_t kTypeBIdentifier = 4;
constexpr std::size_t kMifareKey = 6;
constexpr unsigned char kKeyA = 0;
constexpr unsigned char kKeyB = 1;

// The plain and the _EXT forms of the contact-card calls differ only in the
// reader operation they reach; the _HEX forms take and give hex text.
using ResetOp = int (Reader::*)(unsigned char, Bytes&);
using HexResetOp = int (Reader::*)(unsigned char, std::string&);
using ApduOp = int (Reader::*)(unsigned char, const Bytes&, Bytes&);
using HexApduOp = int (Reader::*)(unsigned char, const std::string&, std::string&);

// Shared body of the two binary reset calls. The caller states no buffer size, so each entry point
// supplies the limit that fits its operation. The null test runs before the reader is touched, so
// a bad pointer never resets a card.
int resetBytes(void* handle, ResetOp op, uint32_t slot, unsigned char* out, std::size_t limit) {
    return withReader(handle, [&](Reader& reader) {
        if (out == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult((reader.*op)(low8(slot), bytes), bytes, out, limit);
    });
}

// Text twin of resetBytes. Here the limit counts hex digits, so callers of this helper pass twice
// the byte limit.
int resetText(void* handle, HexResetOp op, uint32_t slot, char* out, std::size_t limit) {
    return withReader(handle, [&](Reader& reader) {
        if (out == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        return textResult((reader.*op)(low8(slot), text), text, out, limit);
    });
}

// The command is copied and checked before the response pointer, so when both are bad the caller
// sees the error from readInput. Nothing is sent to the card until both have passed. The response
// buffer has no size argument; kMaxReply is the limit applied for it.
int apduBytes(void* handle, ApduOp op, uint32_t slot, const unsigned char* apdu, int length,
              unsigned char* response) {
    return withReader(handle, [&](Reader& reader) {
        Bytes command;
        const int read = readInput(apdu, length, command);
        if (read < 0) {
            return read;
        }
        if (response == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult((reader.*op)(low8(slot), command, bytes), bytes, response, kMaxReply);
    });
}

// The command has no length argument and runs to its NUL. The null test must come first, because
// building a std::string from a null pointer is undefined.
int apduText(void* handle, HexApduOp op, uint32_t slot, const char* apdu, char* response) {
    return withReader(handle, [&](Reader& reader) {
        if (apdu == nullptr || response == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        // Two hex digits stand for one byte, hence twice the limit that apduBytes uses.
        return textResult((reader.*op)(low8(slot), std::string(apdu), text), text, response,
                          2 * kMaxReply);
    });
}

}  // namespace

extern "C" {

// smartCardReset is overloaded, and the parameter type of the helper picks the version: ResetOp
// takes the one that fills Bytes, HexResetOp in the _HEX form the one that fills a string.
// Changing either alias changes which overload is reached.
int QK_CALL qkSmartCardReset(void* handle, uint32_t slot, unsigned char* atr) {
    return resetBytes(handle, &Reader::smartCardReset, slot, atr, kMaxAtr);
}

int QK_CALL qkSmartCardReset_HEX(void* handle, uint32_t slot, char* atr) {
    return resetText(handle, &Reader::smartCardReset, slot, atr, 2 * kMaxAtr);
}

// The extended operation is held to kMaxResetRecord and not kMaxAtr, so a caller moving here from
// the plain form must size its buffer by the larger-purpose constant of this call.
int QK_CALL qkSmartCardReset_EXT(void* handle, uint32_t slot, unsigned char* record) {
    return resetBytes(handle, &Reader::smartCardResetExt, slot, record, kMaxResetRecord);
}

int QK_CALL qkSmartCardReset_HEXEXT(void* handle, uint32_t slot, char* record) {
    return resetText(handle, &Reader::smartCardResetExt, slot, record, 2 * kMaxResetRecord);
}

int QK_CALL qkSmartCardCommand(void* handle, uint32_t slot, const unsigned char* apdu, int length,
                               unsigned char* response) {
    return apduBytes(handle, &Reader::smartCardCommand, slot, apdu, length, response);
}

int QK_CALL qkSmartCardCommand_HEX(void* handle, uint32_t slot, const char* apdu, char* response) {
    return apduText(handle, &Reader::smartCardCommand, slot, apdu, response);
}

// Differs from qkSmartCardCommand in the reader operation alone; argument checks and reply limit
// are shared through apduBytes.
int QK_CALL qkSmartCardCommand_EXT(void* handle, uint32_t slot, const unsigned char* apdu,
                                   int length, unsigned char* response) {
    return apduBytes(handle, &Reader::smartCardCommandExt, slot, apdu, length, response);
}

int QK_CALL qkSmartCardCommand_HEXEXT(void* handle, uint32_t slot, const char* apdu,
                                      char* response) {
    return apduText(handle, &Reader::smartCardCommandExt, slot, apdu, response);
}

int QK_CALL qkSmartCardPowerDown(void* handle, uint32_t slot) {
    return withReader(handle,
                      [&](Reader& reader) { return reader.smartCardPowerDown(low8(slot)); });
}

// A second exported name for the same implementation, so a change to qkSmartCardPowerDown changes
// this call too and the two signatures must stay equal.
int QK_CALL qk_cpu_powerDown(void* handle, uint32_t slot) QK_ALIAS(qkSmartCardPowerDown);

int QK_CALL qkSelectMemoryCard(void* handle, uint32_t type) {
    return withReader(handle, [&](Reader& reader) { return reader.selectMemoryCard(low8(type)); });
}

// The three arguments are cut to one byte each and passed on in the caller's order.
int QK_CALL qkRequestTypeB(void* handle, uint32_t first, uint32_t second, uint32_t third,
                           unsigned char* atqb) {
    return withReader(handle, [&](Reader& reader) {
        if (atqb == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        const int result = reader.requestTypeB(low8(first), low8(second), low8(third), bytes);
        return opBytesResult(result, bytes, atqb, kMaxTypeB);
    });
}

int QK_CALL qkTypeBAttrib(void* handle, const unsigned char* pupi, unsigned char* answer) {
    return withReader(handle, [&](Reader& reader) {
        Bytes identifier;
        // The identifier is exactly four bytes, with no length from the caller. The code that
        // readFixed gives is not passed on: a bad identifier and a null answer both come back as
        // kBadParameter.
        if (readFixed(pupi, kTypeBIdentifier, identifier) < 0 || answer == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return opBytesResult(reader.getTypeBAttrib(identifier, bytes), bytes, answer, kMaxTypeB);
    });
}

int QK_CALL qkHaltTypeB(void* handle) {
    return withReader(handle, [&](Reader& reader) { return reader.haltTypeB(); });
}

// The caller gives no size for uid, so it must provide for kMaxUid bytes, the limit used for the
// copy.
int QK_CALL qkOpenCard(void* handle, uint32_t mode, unsigned char* uid) {
    return withReader(handle, [&](Reader& reader) {
        if (uid == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult(reader.openCard(low8(mode), bytes), bytes, uid, kMaxUid);
    });
}

// All three outputs are required; a caller that wants the identifier alone uses qkOpenCard.
int QK_CALL qkOpenCard_EXT(void* handle, uint32_t mode, unsigned char* uid, uint16_t* atqa,
                           unsigned char* sak) {
    return withReader(handle, [&](Reader& reader) {
        if (uid == nullptr || atqa == nullptr || sak == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        unsigned short answer = 0;
        unsigned char select = 0;
        const int result =
            bytesResult(reader.openCard(low8(mode), bytes, answer, select), bytes, uid, kMaxUid);
        // The result tested here already includes handing over the identifier, so a failure in the
        // card operation or in that copy leaves atqa and sak as the caller had them.
        if (result >= 0) {
            *atqa = answer;
            *sak = select;
        }
        return result;
    });
}

// Returns the identifier as one integer and not as bytes. For the bytes 01 02 03 04 the number is
// 0x04030201, which is 67305985. On failure the caller's number is not written.
int QK_CALL qkOpenCardDecimal(void* handle, uint32_t mode, uint64_t* number) {
    return withReader(handle, [&](Reader& reader) {
        if (number == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes uid;
        const int result = reader.openCard(low8(mode), uid);
        if (result < 0) {
            return result;
        }
        // The first UID byte is the least significant; bytes past the eighth
        // fall out of the 64 bits.
        uint64_t value = 0;
        // The cast to 64 bits has to happen before the shift, since a plain byte would be widened
        // only to int. Stopping at eight bytes keeps the largest shift at 56; a shift by 64 would
        // be undefined.
        for (std::size_t i = 0; i < uid.size() && i < sizeof value; ++i) {
            value |= static_cast<uint64_t>(uid[i]) << (8 * i);
        }
        *number = value;
        return result;
    });
}

int QK_CALL qkRequest(void* handle, uint32_t mode, uint16_t* atqa) {
    return withReader(handle, [&](Reader& reader) {
        if (atqa == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        // The reader fills a local, and the caller's word is written only when the request
        // succeeded.
        unsigned short answer = 0;
        const int result = reader.request(low8(mode), answer);
        if (result >= 0) {
            *atqa = answer;
        }
        return result;
    });
}

int QK_CALL qk_mifare_requestCard(void* handle, uint32_t mode, uint16_t* atqa) QK_ALIAS(qkRequest);

int QK_CALL qkAnticoll(void* handle, unsigned char* uid) {
    return withReader(handle, [&](Reader& reader) {
        if (uid == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult(reader.anticoll(bytes), bytes, uid, kMaxUid);
    });
}

// The identifier usually comes from qkAnticoll, but here its length must be given, since readInput
// copies exactly what the caller describes. That check runs before the one for sak, and sak is
// written only on success.
int QK_CALL qkSelect(void* handle, const unsigned char* uid, int length, unsigned char* sak) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        const int read = readInput(uid, length, bytes);
        if (read < 0) {
            return read;
        }
        if (sak == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        unsigned char answer = 0;
        const int result = reader.select(bytes, answer);
        if (result >= 0) {
            *sak = answer;
        }
        return result;
    });
}

// The answer is limited to kMaxAts; the caller gives no size and must provide that much room.
int QK_CALL qkRats(void* handle, unsigned char* ats) {
    return withReader(handle, [&](Reader& reader) {
        if (ats == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult(reader.rats(bytes), bytes, ats, kMaxAts);
    });
}

int QK_CALL qkHalt(void* handle) {
    return withReader(handle, [&](Reader& reader) { return reader.halt(); });
}

int QK_CALL qk_mifare_halt(void* handle) QK_ALIAS(qkHalt);

// The type is cut to one byte before it is compared, and the same cut value goes to the reader, so
// the key is read for just the types the operation will see as A or B.
int QK_CALL qkMifareAuth(void* handle, uint32_t keyType, uint32_t sector,
                         const unsigned char* key) {
    return withReader(handle, [&](Reader& reader) {
        const unsigned char type = low8(keyType);
        // Only keys A and B are read; for another type the operation itself
        // answers, so it gets an empty key.
        Bytes keyBytes;
        if (type == kKeyA || type == kKeyB) {
            // This call answers a missing key with kBadLength, whereas qkMifareAuthHex answers
            // kBadParameter; callers that compare codes see the difference.
            if (key == nullptr) {
                return static_cast<int>(kBadLength);
            }
            // Exactly six bytes are read, whatever follows them. A shorter caller buffer would be
            // read past its end, as no length is passed.
            keyBytes.assign(key, key + kMifareKey);
        }
        return reader.mifareAuth(type, sector, keyBytes);
    });
}

// Reaches the string overload of mifareAuth. The key is needed here for every type, unlike the
// binary form, and its text is passed on without a length or digit check at this level.
int QK_CALL qkMifareAuthHex(void* handle, uint32_t keyType, uint32_t sector, const char* key) {
    return withReader(handle, [&](Reader& reader) {
        if (key == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        return reader.mifareAuth(low8(keyType), sector, std::string(key));
    });
}

// Takes no key from the caller; just the type and the sector reach the reader.
int QK_CALL qkMifareAuthLoad(void* handle, uint32_t keyType, uint32_t sector) {
    return withReader(handle,
                      [&](Reader& reader) { return reader.mifareAuthLoad(low8(keyType), sector); });
}

// The key must be readable for six bytes. If readFixed refuses it, its code is returned and the
// reader is not called.
int QK_CALL qkMifareLoadKey(void* handle, uint32_t keyType, uint32_t sector,
                            const unsigned char* key) {
    return withReader(handle, [&](Reader& reader) {
        Bytes keyBytes;
        const int read = readFixed(key, kMifareKey, keyBytes);
        return read < 0 ? read : reader.mifareLoadKey(low8(keyType), sector, keyBytes);
    });
}

// One block is read per call, with kMifareBlock as the limit for the caller's buffer.
int QK_CALL qkMifareRead(void* handle, uint32_t block, unsigned char* data) {
    return withReader(handle, [&](Reader& reader) {
        if (data == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return bytesResult(reader.mifareRead(block, bytes), bytes, data, kMifareBlock);
    });
}

// Exactly kMifareBlock bytes are taken from data, so a caller with less to store must pad its
// buffer first. The copy is made before the reader is called, and a refused input writes nothing
// to the card.
int QK_CALL qkMifareWrite(void* handle, uint32_t block, const unsigned char* data) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        const int read = readFixed(data, kMifareBlock, bytes);
        return read < 0 ? read : reader.mifareWrite(block, bytes);
    });
}

int QK_CALL qkMifareReadVal(void* handle, uint32_t block, uint32_t* value) {
    return withReader(handle, [&](Reader& reader) {
        if (value == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        unsigned int read = 0;
        // The value goes through a local so that a failed read leaves the caller's variable
        // unchanged.
        const int result = reader.mifareReadVal(block, read);
        if (result >= 0) {
            *value = read;
        }
        return result;
    });
}

int QK_CALL qk_mifare_readVal(void* handle, uint32_t block, uint32_t* value)
    QK_ALIAS(qkMifareReadVal);

int QK_CALL qkMifareInitVal(void* handle, uint32_t block, uint32_t value) {
    return withReader(handle, [&](Reader& reader) { return reader.mifareInitVal(block, value); });
}

int QK_CALL qk_mifare_initVal(void* handle, uint32_t block, uint32_t value)
    QK_ALIAS(qkMifareInitVal);

int QK_CALL qkMifareIncrement(void* handle, uint32_t block, uint32_t value) {
    return withReader(handle, [&](Reader& reader) { return reader.mifareIncrement(block, value); });
}

int QK_CALL qk_mifare_increment(void* handle, uint32_t block, uint32_t value)
    QK_ALIAS(qkMifareIncrement);

int QK_CALL qkMifareDecrement(void* handle, uint32_t block, uint32_t value) {
    return withReader(handle, [&](Reader& reader) { return reader.mifareDecrement(block, value); });
}

int QK_CALL qk_mifare_decrement(void* handle, uint32_t block, uint32_t value)
    QK_ALIAS(qkMifareDecrement);

int QK_CALL qkMifareRestore(void* handle, uint32_t block) {
    return withReader(handle, [&](Reader& reader) { return reader.mifareRestore(block); });
}

int QK_CALL qk_mifare_restore(void* handle, uint32_t block) QK_ALIAS(qkMifareRestore);

// On Mifare Classic, increment, decrement and restore leave their result in an internal register
// of the card, and a transfer stores it in a block. The wrappers above add no transfer of their
// own, so this call is exported separately.
int QK_CALL qkMifareTransfer(void* handle, uint32_t block) {
    return withReader(handle, [&](Reader& reader) { return reader.mifareTransfer(block); });
}

int QK_CALL qk_mifare_transfer(void* handle, uint32_t block) QK_ALIAS(qkMifareTransfer);

// Needs no handle: the sector number alone goes to a static function, so it can be called before a
// reader is opened.
int QK_CALL qkMifareBlockAbs(uint32_t sector) {
    return Reader::mifareBlockAbs(sector);
}

}  // extern "C"
