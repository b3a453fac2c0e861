// The second C family (qk_dev_*, qk_cpu_*, qk_mifare_*, qk_ext_*): adapters
// over the primary family that answer 0 on success, give UIDs as hex text
// and lengths through pointers.

#include <algorithm>
#include <cstring>
#include <string>

#include "capi/CapiSupport.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

// The working buffers the family's UID and reset functions are built around.
constexpr std::size_t kUidBuffer = 20;
// This is the largest reset record accepted, and also the bound for both length fields inside it.
constexpr std::size_t kResetBuffer = 200;
// Sectors are numbered from 0, so 39 is the last of the 40 sectors on a MIFARE Classic 4K card.
constexpr uint32_t kLastSector = 39;
constexpr unsigned char kAntennaBase = 0x60;
constexpr unsigned char kAntennaBeep = 2;
constexpr unsigned char kRfOffAndReset = 0x81;
// The mask keeps bits 0 and 4, the two positions that one LED value occupies after shifting.
constexpr unsigned char kLedPair = 0x11;
constexpr unsigned char kStatusSlot = 1;

// The comparison is case-sensitive. It stops at the end of text, so a text shorter than the prefix
// simply does not match.
bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Writes a UID as upper-case hex, two characters per byte and no NUL.
int writeUidHex(int result, const Bytes& uid, char* out) {
    if (result < 0) {
        return result;
    }
    // Twenty bytes become 40 characters, so the caller's buffer must hold 40. No terminator is
    // added, and the caller has to supply one to use the result as a C string.
    if (uid.size() > kUidBuffer) {
        return kBadLength;
    }
    std::string text;
    // An empty UID gives no text. The buffer is then left untouched and the call still succeeds.
    if (Reader::binToHex(uid, text) > 0) {
        std::memcpy(out, text.data(), text.size());
    }
    return kOk;
}

// The ATR inside an extended reset record, read as from the family's zeroed
// 200-byte working buffer: L1 at byte 1, L2 after the L1 field, then the ATR.
int extractAtr(const Bytes& record, Bytes& atr) {
    // This bound must come before the copy below, which would otherwise run past the end of the
    // working buffer.
    if (record.size() > kResetBuffer) {
        return kBadLength;
    }
    // The zero fill gives meaning to short records. With an empty record both lengths read as 0,
    // and the result is an empty ATR with kOk.
    Bytes buffer(kResetBuffer, 0);
    std::copy(record.begin(), record.end(), buffer.begin());
    const std::size_t l1 = buffer[1];
    // The L2 byte sits at index 2 + L1, which must be inside the buffer. An L1 of 197 reads the
    // last byte, and 198 is refused.
    if (2 + l1 >= kResetBuffer) {
        return kBadLength;
    }
    const std::size_t l2 = buffer[2 + l1];
    // The end of the ATR is exclusive, so a sum of exactly 200 is allowed. With L1 = 4 and L2 =
    // 10, L2 is read at byte 6 and the ATR occupies bytes 7 to 16.
    if (3 + l1 + l2 > kResetBuffer) {
        return kBadLength;
    }
    atr.assign(buffer.begin() + 3 + l1, buffer.begin() + 3 + l1 + l2);
    return kOk;
}

}  // namespace

extern "C" {

int QK_CALL qk_dev_openReader(const char* port, void** handle, int baud, intptr_t) {
    if (port == nullptr || handle == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        std::string paras;
        // The baud rate matters only for serial ports: COM3 at 9600 passes "9600" on, while a USB
        // port passes an empty text. Mixed case such as "Com3" matches neither prefix and is
        // refused.
        if (startsWith(port, "COM") || startsWith(port, "com")) {
            paras = std::to_string(baud);
        } else if (!startsWith(port, "USB") && !startsWith(port, "usb")) {
            return static_cast<int>(kBadParameter);
        }
        return qkDevOpen(port, paras.c_str(), handle);
    });
}

int QK_CALL qk_dev_reset(intptr_t) {
    return kOk;
}

int QK_CALL qk_dev_led(void* handle, uint32_t leds) {
    return withReader(handle, [&](Reader& reader) {
        // Each LED value carries two of the bits, at positions 0 and 4.
        const unsigned char bits = low8(leds);
        // The shifts move bits 7 and 3 to the first LED, 6 and 2 to the second, 5 and 1 to the
        // third, and 4 and 0 to the last. For example, 0x88 gives 0x11 for the first LED and 0 for
        // the others.
        return reader.led((bits >> 3) & kLedPair, (bits >> 2) & kLedPair, (bits >> 1) & kLedPair,
                          bits & kLedPair);
    });
}

int QK_CALL qk_dev_selectAntenna(void* handle, uint32_t antenna) {
    return withReader(handle, [&](Reader& reader) {
        // Antenna numbers count from the base, so 0x61 becomes 1. The cast wraps values below the
        // base: 0x5F becomes 255.
        const unsigned char first = static_cast<unsigned char>(low8(antenna) - kAntennaBase);
        // The selection travels through the beep operation, with the other two arguments fixed.
        return reader.beep(first, kAntennaBeep, kAntennaBeep);
    });
}

int QK_CALL qk_dev_readVer(void* handle, char* version) {
    const int result = qkDevGetHardwareVer(handle, version);
    // The primary function may answer with a positive value, which this family reports as plain
    // success. Failures keep their code.
    return result < 0 ? result : kOk;
}

int QK_CALL qk_dev_readSn(void* handle, char* serial) {
    const int result = qkDevGetSerialNumber(handle, serial);
    return result < 0 ? result : kOk;
}

int QK_CALL qk_dev_writeSn(intptr_t, intptr_t) {
    return kOk;
}

int QK_CALL qk_dev_getCardStatus(void* handle, intptr_t, unsigned char* status) {
    return withReader(handle, [&](Reader& reader) {
        if (status == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        // The status arrives as an int, but the caller gets only its low byte, and only after
        // success. A value of 0x0102 would be stored as 0x02.
        int value = 0;
        const int result = reader.getCardStatus(kStatusSlot, value);
        if (result < 0) {
            return result;
        }
        *status = static_cast<unsigned char>(value & 0xFF);
        return static_cast<int>(kOk);
    });
}

int QK_CALL qk_cpu_reset(void* handle, uint32_t slot, unsigned char* atr,
                         unsigned char* atrLength) {
    return withReader(handle, [&](Reader& reader) {
        if (atr == nullptr || atrLength == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes record;
        const int result = reader.smartCardResetExt(low8(slot), record);
        if (result < 0) {
            return result;
        }
        Bytes answer;
        // The ATR is extracted before either output is written, so a malformed record leaves both
        // the caller's buffer and the length unchanged.
        const int extracted = extractAtr(record, answer);
        if (extracted < 0) {
            return extracted;
        }
        writeOutput(answer, atr, kMaxAtr);
        *atrLength = static_cast<unsigned char>(answer.size());
        return static_cast<int>(kOk);
    });
}

int QK_CALL qk_cpu_apdu(void* handle, uint32_t slot, const unsigned char* apdu, int length,
                        unsigned char* response, int* responseLength) {
    // The Reader parameter has no name because the exchange goes through the primary function,
    // which takes the handle itself.
    return withReader(handle, [&](Reader&) {
        if (responseLength == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        // The primary function returns the response length as its result. That number moves to
        // responseLength and the return value becomes 0; on failure responseLength is not changed.
        const int result = qkSmartCardCommand(handle, slot, apdu, length, response);
        if (result < 0) {
            return result;
        }
        *responseLength = result;
        return static_cast<int>(kOk);
    });
}

int QK_CALL qk_mifare_openCard(void* handle, uint32_t mode, char* uid) {
    return withReader(handle, [&](Reader& reader) {
        if (uid == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        // Both arguments use the same bytes object, and C++ does not fix which is evaluated first.
        // This works because writeUidHex takes the UID by reference and so sees what openCard
        // stored; a by-value parameter could copy it while still empty.
        return writeUidHex(reader.openCard(low8(mode), bytes), bytes, uid);
    });
}

int QK_CALL qk_mifare_closeCard(void* handle) {
    return withReader(handle, [&](Reader& reader) { return reader.controlRfid(kRfOffAndReset); });
}

int QK_CALL qk_mifare_anticoll(void* handle, char* uid) {
    return withReader(handle, [&](Reader& reader) {
        if (uid == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        return writeUidHex(reader.anticoll(bytes), bytes, uid);
    });
}

int QK_CALL qk_mifare_select(void* handle, const char* uid, int* sak) {
    return withReader(handle, [&](Reader& reader) {
        if (uid == nullptr || sak == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        // The family counts the text's length in one byte.
        const std::size_t fullLength = std::strlen(uid);
        // The wrapped length decides the parity test, which comes first. A text of 257 characters
        // counts as 1 and gives kBadParameter, while one of 258 counts as 2, passes, and is then
        // refused with kBadLength.
        const std::size_t length = fullLength % 256;
        if (length % 2 != 0) {
            return static_cast<int>(kBadParameter);
        }
        // A text longer than the working buffer holds is refused whole, also
        // when its byte-wide length wraps to something that would fit.
        if (fullLength > 2 * kUidBuffer) {
            return static_cast<int>(kBadLength);
        }
        // Text without a hex digit leaves the zeroed buffer as it was.
        Bytes buffer(kUidBuffer, 0);
        Bytes converted;
        if (length > 0 && Reader::hexToBin(std::string(uid, length), converted) > 0) {
            std::copy(converted.begin(), converted.end(), buffer.begin());
        }
        // The number of bytes sent comes from the text's length, not from how many were converted.
        // "04A1B2C3" selects with 4 bytes, and positions that conversion did not fill stay zero.
        const Bytes selected(buffer.begin(), buffer.begin() + length / 2);
        unsigned char answer = 0;
        const int result = reader.select(selected, answer);
        if (result < 0) {
            return result;
        }
        *sak = answer;
        return static_cast<int>(kOk);
    });
}

int QK_CALL qk_mifare_authentication(void* handle, uint32_t keyType, uint32_t sector,
                                     const char* key) {
    // The range is checked before the handle is used, so sector 40 gives kBadSector whatever the
    // handle is.
    if (sector > kLastSector) {
        return kBadSector;
    }
    return qkMifareAuthHex(handle, keyType, sector, key);
}

int QK_CALL qk_mifare_read(void* handle, uint32_t block, unsigned char* data) {
    const int result = qkMifareRead(handle, block, data);
    return result < 0 ? result : kOk;
}

int QK_CALL qk_mifare_write(void* handle, uint32_t block, const unsigned char* data) {
    return qkMifareWrite(handle, block, data);
}

int QK_CALL qk_ext_ascToHex(const char* hex, int length, unsigned char* bin) {
    if (hex == nullptr || bin == nullptr) {
        return kBadParameter;
    }
    // The length is signed here, unlike in qk_ext_hexToAsc, so negative values need their own
    // refusal before any text is read.
    if (length < 0) {
        return kBadLength;
    }
    return guarded([&] {
        std::string text;
        const int read = readText(hex, length, text);
        if (read < 0) {
            return read;
        }
        Bytes bytes;
        // Only the completed bytes go out; the zero fill behind them does not.
        const int converted = Reader::hexToBin(text, bytes);
        // The count must be positive before it is cast to size_t, since a negative one would
        // become a huge copy size. Text that yields no byte leaves bin untouched and still returns
        // kOk.
        if (converted > 0) {
            std::memcpy(bin, bytes.data(), static_cast<std::size_t>(converted));
        }
        return static_cast<int>(kOk);
    });
}

int QK_CALL qk_ext_hexToAsc(const unsigned char* bin, uint32_t length, char* hex) {
    // Tested before the pointers, so a zero length succeeds even when both are null.
    if (length == 0) {
        return kOk;
    }
    if (bin == nullptr || hex == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        Bytes bytes;
        const int read = readInput(bin, length, bytes);
        if (read < 0) {
            return read;
        }
        std::string text;
        Reader::binToHex(bytes, text);
        // Two characters are written per byte and no NUL follows: 3 bytes fill 6 characters. The
        // caller needs that much room and must terminate the text itself.
        std::memcpy(hex, text.data(), text.size());
        return static_cast<int>(kOk);
    });
}

int QK_CALL qk_custom_rfRats(void* handle, intptr_t, unsigned char* ats) {
    return qkRats(handle, ats);
}

}  // extern "C"
