// The legacy C family: opening, the reader's own functions, the LCD, the
// keypad and the magnetic stripe. Results are 16 bits wide.

#include <cstring>
#include <string>
#include <typeinfo>

#include <qkreader/ReaderDP.h>

#include "capi/CapiSupport.h"
#include "capi/LegacySupport.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

constexpr int16_t kUsbPortNumber = 100;
constexpr std::size_t kVersionBuffer = QK_SRD_VER_MAX;
constexpr std::size_t kSerialLength = 16;
constexpr char kLibraryVersion[] = "Q&K READER V2.2.0.15";
constexpr unsigned char kSingleBeep = 1;
constexpr unsigned char kLcdWhole = 0;
constexpr unsigned char kPromptEnterPin = 1;
constexpr short kStatusSlot = 0;

// Returns either a negative error or the handle itself cast to intptr_t, so callers tell them
// apart by sign. Port 3 with baud 9600 becomes the texts "3" and "9600" for qkDevOpen. Port 100
// becomes "USB" with an empty second text, and the baud rate is then ignored.
intptr_t openLegacy(int32_t port, int32_t baud) {
    // Any port but 100 names neither a COM nor a USB port, so the reader's
    // own port check refuses it; that is the answer these callers expect.
    const int16_t number = low16(port);
    std::string portText = "USB";
    std::string parasText;
    if (number != kUsbPortNumber) {
        portText = std::to_string(number);
        parasText = std::to_string(baud);
    }
    void* handle = nullptr;
    const int result = qkDevOpen(portText.c_str(), parasText.c_str(), &handle);
    return result < 0 ? result : reinterpret_cast<intptr_t>(handle);
}

}  // namespace

extern "C" {

intptr_t QK_CALL ic_init(int32_t port, int32_t baud) {
    intptr_t opened = kOk;
    const int failed = guarded([&] {
        opened = openLegacy(port, baud);
        return static_cast<int>(kOk);
    });
    return failed < 0 ? failed : opened;
}

intptr_t QK_CALL auto_init(int32_t port, int32_t baud) {
    return ic_init(port, baud);
}

// The caller chooses how many bytes it gets, and its buffer needs one byte more than that for the
// closing NUL. With the text "V1.2" and length 10, four characters and six zeros are copied and
// version[10] is set to NUL; with length 2 the caller gets "V1".
short QK_CALL srd_ver(void* handle, int32_t length, char* version) {
    return legacy(withReader(handle, [&](Reader& reader) {
        const int16_t count = low16(length);
        if (version == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        if (count < 0 || static_cast<std::size_t>(count) > kVersionBuffer) {
            return static_cast<int>(kBadLength);
        }
        std::string text;
        const int result = reader.getHardwareVer(text);
        if (result < 0) {
            return result;
        }
        // The version and its NUL must fit the 52-byte working buffer.
        const std::size_t visible = visibleLength(text);
        if (visible >= kVersionBuffer) {
            return static_cast<int>(kBadLength);
        }
        // The zero fill matters: the copy to the caller takes count bytes even when the text is
        // shorter, so the rest of this buffer must hold defined bytes.
        char buffer[kVersionBuffer] = {};
        std::memcpy(buffer, text.c_str(), visible);
        std::memcpy(version, buffer, static_cast<std::size_t>(count));
        version[count] = '\0';
        return static_cast<int>(kOk);
    }));
}

// The length argument is ignored. Results of zero and above from the primary function are folded
// into kOk, so these callers see either an error or plain success.
short QK_CALL srd_snr(void* handle, int32_t, char* serial) {
    const int result = qkDevGetSerialNumber(handle, serial);
    return legacy(result < 0 ? result : kOk);
}

short QK_CALL swr_snr(void* handle, int32_t length, const char* serial) {
    return legacy(withReader(handle, [&](Reader& reader) {
        if (serial == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        ReaderDP* dp = asDp(reader);
        if (dp == nullptr) {
            // The primary function looks the handle up again while this withReader call is still
            // running, so withReader has to allow nested use of one handle on the same thread.
            return qkDevSetSerialNumber(handle, serial);
        }
        const int16_t count = low16(length);
        // The negative test comes first because the cast would turn -1 into a huge size. Both the
        // stated length and the text must be 16: length 16 with "ABC" gives 3 from strnlen and is
        // refused, while 16 characters need no NUL after them.
        if (count < 0 || strnlen(serial, static_cast<std::size_t>(count)) != kSerialLength ||
            static_cast<std::size_t>(count) != kSerialLength) {
            return static_cast<int>(kBadLength);
        }
        return dp->swrSnr(std::string(serial, kSerialLength));
    }));
}

short QK_CALL lib_ver(char* version) {
    if (version == nullptr) {
        return legacy(kBadParameter);
    }
    // sizeof counts the closing NUL, so the caller's buffer must have room for 21 bytes.
    std::memcpy(version, kLibraryVersion, sizeof kLibraryVersion);
    return kOk;
}

short QK_CALL dv_beep(void* handle, uint32_t duration) {
    return legacy(withReader(handle, [&](Reader& reader) {
        return reader.beep(kSingleBeep, kSingleBeep, low8(duration));
    }));
}

short QK_CALL srd_eeprom(void* handle, int32_t offset, int32_t length, unsigned char* data) {
    return legacy(qkDevReadConfig(handle, wide16(offset), wide16(length), data));
}

short QK_CALL swr_eeprom(void* handle, int32_t offset, int32_t length, const unsigned char* data) {
    return legacy(qkDevWriteConfig(handle, wide16(offset), wide16(length), data));
}

short QK_CALL get_status(void* handle, int16_t* status) {
    return legacy(withReader(handle, [&](Reader& reader) {
        if (status == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        if (ReaderDP* dp = asDp(reader)) {
            // The operation itself decides when the word is written: an
            // unmapped (positive) device status leaves it alone.
            return dp->getStatus(status);
        }
        // The status word goes out whatever the outcome, as these callers expect.
        int value = 0;
        // These callers pass no slot, so the query goes to the fixed slot 0. The local starts at
        // 0, which is what the caller reads if the operation fails without setting it.
        const int result = reader.getCardStatus(kStatusSlot, value);
        *status = low16(value);
        return result;
    }));
}

short QK_CALL get_status0(void* handle, int16_t* status) QK_ALIAS(get_status);

// Only a reader that asDp accepts gets the command; with another reader the call reports success
// and sends nothing.
short QK_CALL turn_on(void* handle) {
    return legacy(withReader(handle, [&](Reader& reader) {
        ReaderDP* dp = asDp(reader);
        return dp != nullptr ? dp->turnOn() : static_cast<int>(kOk);
    }));
}

// The one implementation serves both names, so turn_off powers on as well.
short QK_CALL turn_off(void* handle) QK_ALIAS(turn_on);

short QK_CALL auto_pull(intptr_t) {
    return kOk;
}

short QK_CALL lcd_display_string(void* handle, uint32_t line, uint32_t column, intptr_t,
                                 const char* text) {
    // These callers count from 0, the primary function from 1.
    return legacy(qkLcdDispInfo(handle, (line + 1) & 0xFF, (column + 1) & 0xFF, text));
}

short QK_CALL lcd_clear(void* handle) {
    return legacy(withReader(handle, [&](Reader& reader) { return reader.lcdClear(kLcdWhole); }));
}

short QK_CALL get_keyboard_input(void* handle, int32_t maxLength, uint32_t timeout,
                                 uint32_t encrypt, const unsigned char* key, char* input) {
    // Tested before the handle is looked up, so a null buffer gives kBadParameter whatever the
    // handle is.
    if (input == nullptr) {
        return legacy(kBadParameter);
    }
    return legacy(withReader(handle, [&](Reader& reader) {
        ReaderDP* dp = asDp(reader);
        if (dp == nullptr) {
            // On this path the encrypt and key arguments are dropped, and the handle is resolved a
            // second time inside the running withReader call.
            return qkPassGetInputExt(handle, timeout, kPromptEnterPin,
                                     static_cast<uint32_t>(maxLength), input);
        }
        const bool encrypted = encrypt != 0;
        // A key is required only when encryption is asked for; without it a null key is passed on
        // as it is.
        if (encrypted && key == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        const short result =
            dp->getKeyboardInput(low16(maxLength), low8(timeout), encrypted, key, text);
        if (result < 0) {
            return static_cast<int>(result);
        }
        // A failure to hand over the text outranks the reader's result; otherwise the caller gets
        // the reader's own value and not the number of bytes written.
        const int written = writeText(text, input);
        return written < 0 ? written : static_cast<int>(result);
    }));
}

short QK_CALL read_magnetic_card(void* handle, uint32_t seconds, unsigned char* record) {
    // qkReadMagCard fills the same layout and leaves bytes past each track alone.
    return legacy(qkReadMagCard(handle, seconds, record));
}

}  // extern "C"
