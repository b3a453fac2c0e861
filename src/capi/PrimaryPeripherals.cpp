// The primary C family: the PIN pad, the LCD, voice prompts and the
// magnetic-stripe reader.

#include <cstring>
#include <string>

#include "capi/CapiSupport.h"
#include "capi/MagRecord.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

extern "C" {

// This form takes the key as counted bytes, so it may contain zero bytes. The form without the
// suffix takes NUL-terminated text and calls the other overload of the reader operation.
int QK_CALL qkKeyPadDownLoadMasterKeyAsc(void* handle, uint32_t number, uint32_t keyLength,
                                         const unsigned char* key) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        // The length is narrowed before the key is read, so the count used for reading is the
        // one-byte value and not the full 32-bit argument.
        const int read = readInput(key, low8(keyLength), bytes);
        return read < 0 ? read : reader.downLoadMasterKey(low8(number), bytes);
    });
}

int QK_CALL qkKeyPadDownLoadMasterKey(void* handle, uint32_t number, const char* key) {
    return withReader(handle, [&](Reader& reader) {
        // Building a std::string from a null pointer is undefined behaviour, so this test must
        // stay ahead of the conversion below.
        if (key == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        // The explicit std::string picks the text overload. How the text is turned into key bytes
        // is left to the reader.
        return reader.downLoadMasterKey(low8(number), std::string(key));
    });
}

// Two numbers identify the key here, where a master key has one. They reach the reader in the
// order given, and qkKeyPadActiveKey takes a pair in the same way.
int QK_CALL qkKeyPadDownLoadWorkkeyAsc(void* handle, uint32_t first, uint32_t second,
                                       uint32_t keyLength, const unsigned char* key) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        const int read = readInput(key, low8(keyLength), bytes);
        return read < 0 ? read : reader.downLoadWorkkey(low8(first), low8(second), bytes);
    });
}

int QK_CALL qkKeyPadDownLoadWorkkey(void* handle, uint32_t first, uint32_t second,
                                    const char* key) {
    return withReader(handle, [&](Reader& reader) {
        if (key == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        return reader.downLoadWorkkey(low8(first), low8(second), std::string(key));
    });
}

int QK_CALL qkKeyPadActiveKey(void* handle, uint32_t first, uint32_t second) {
    return withReader(handle,
                      [&](Reader& reader) { return reader.activeKey(low8(first), low8(second)); });
}

int QK_CALL qkPassGetInputExt(void* handle, uint32_t timeout, uint32_t prompt, uint32_t length,
                              char* pin) {
    return withReader(handle, [&](Reader& reader) {
        if (pin == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        const int result = reader.getInputPassExt(low8(timeout), low8(prompt), low8(length), text);
        // The result and the text are handed over together, so textResult decides the return
        // value. qkPassGetInput below instead keeps the reader's own result.
        return textResult(result, text, pin);
    });
}

int QK_CALL qkPassGetInput(void* handle, uint32_t timeout, uint32_t second, uint32_t length,
                           char* pin) {
    return withReader(handle, [&](Reader& reader) {
        if (pin == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        const int result = reader.getInputPass(low8(timeout), low8(second), low8(length), text);
        // A failed entry returns before anything is written, so pin keeps its old content.
        // qkPassGet differs in this.
        if (result < 0) {
            return result;
        }
        const int written = writeText(text, pin);
        // A failure to write the text replaces the reader's result. Otherwise the caller gets that
        // result, not the length of the text.
        return written < 0 ? written : result;
    });
}

// PIN entry can also be split over several calls: this one starts it, qkPassGet fetches the text
// and may report an unfinished entry, and qkPassCancel ends it.
int QK_CALL qkPassIn(void* handle, uint32_t first, uint32_t second, uint32_t third) {
    return withReader(handle, [&](Reader& reader) {
        return reader.enterPassGet(low8(first), low8(second), low8(third));
    });
}

int QK_CALL qkPassGet(void* handle, char* pin) {
    return withReader(handle, [&](Reader& reader) {
        if (pin == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        const int result = reader.passGet(text);
        // An unfinished entry (-52) comes with the asterisks typed so far, so
        // the text goes out whatever the result.
        const int written = writeText(text, pin);
        // A write failure takes precedence over the entry's own result, because the caller's
        // buffer then cannot be relied on.
        if (written < 0) {
            return written;
        }
        // A finished entry of four characters returns 4. An unfinished one returns -52, although
        // pin has already received its asterisks.
        return result < 0 ? result : static_cast<int>(text.size());
    });
}

int QK_CALL qkPassCancel(void* handle) {
    return withReader(handle, [&](Reader& reader) { return reader.quitPassGet(); });
}

int QK_CALL qkLcdDispInfo(void* handle, uint32_t line, uint32_t column, const char* text) {
    return withReader(handle, [&](Reader& reader) {
        // The text is converted to a std::string below, which must not be given a null pointer.
        if (text == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        return reader.lcdDispInfo(low8(line), low8(column), std::string(text));
    });
}

// The message is chosen by number, so there is no caller text to check or convert.
int QK_CALL qkLcdDispFixedInfo(void* handle, uint32_t line, uint32_t column, uint32_t message) {
    return withReader(handle, [&](Reader& reader) {
        return reader.lcdDispFixedInfo(low8(line), low8(column), low8(message));
    });
}

int QK_CALL qkLcdClear(void* handle, uint32_t area) {
    return withReader(handle, [&](Reader& reader) { return reader.lcdClear(low8(area)); });
}

int QK_CALL qkLcdCtlBackLight(void* handle, uint32_t mode) {
    return withReader(handle, [&](Reader& reader) { return reader.controlBackLight(low8(mode)); });
}

int QK_CALL qkVoiceControl(void* handle, uint32_t prompt) {
    return withReader(handle, [&](Reader& reader) { return reader.controlVoice(low8(prompt)); });
}

// The second exported name is bound to qkVoiceControl and has no body of its own. If the
// parameters of that function change, this declaration must change with them.
int QK_CALL voice_display(void* handle, uint32_t prompt) QK_ALIAS(qkVoiceControl);

int QK_CALL qkReadMagCard(void* handle, uint32_t seconds, unsigned char* record) {
    return withReader(handle, [&](Reader& reader) {
        // Tested before the reader is asked for a card, so a missing buffer is reported without
        // starting a read.
        if (record == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        MagCard card;
        const int result = reader.readMagCard(low8(seconds), card);
        if (result < 0) {
            return result;
        }
        const int written = writeMagRecord(card, record);
        // The record is written only after a successful read. A negative result from writing it
        // replaces the reader's result, which is otherwise returned unchanged.
        return written < 0 ? written : result;
    });
}

}  // extern "C"
