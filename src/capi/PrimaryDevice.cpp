// The primary C family: opening and closing readers, the USB list, the
// reader's own functions, hex conversion, error texts and DES.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capi/CapiSupport.h"
#include "core/SerialNumberWriter.h"
#include "platform/Charset.h"
#include "platform/WideText.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

// Copies one converted USB name into its 50-byte entry, cut to 49 bytes.
void writeUsbEntry(const std::string& name, char* entry) {
    // At most 49 bytes are kept so that the NUL always fits: a 60-byte name is cut to 49 and
    // entry[49] ends it. Bytes of the entry after the NUL are not cleared.
    const std::size_t length =
        std::min(visibleLength(name), std::size_t{QK_USB_LIST_ENTRY_SIZE - 1});
    std::memcpy(entry, name.c_str(), length);
    entry[length] = '\0';
}

// The reader's own texts: version, remark, serial number.
int readerText(void* handle, int (Reader::*op)(std::string&), char* out) {
    // Shared by the three text getters, which differ only in the member function they pass. No
    // buffer size is taken from the caller, who must provide room for the whole text and its end.
    return withReader(handle, [&](Reader& reader) {
        if (out == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        std::string text;
        return textResult((reader.*op)(text), text, out);
    });
}

}  // namespace

extern "C" {

// A null paras counts as an empty text, while a null port or handle is refused before the
// container is touched. There is no reader yet, so the body runs under guarded and not withReader.
int QK_CALL qkDevOpen(const char* port, const char* paras, void** handle) {
    if (port == nullptr || handle == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        return ReaderContainer::getInstance()->openDevice(port, paras ? paras : "", handle);
    });
}

int QK_CALL qkDevClose(void* handle) {
    // The raw handle goes straight to the container that opened it, without withReader, because
    // closing acts on the container's entry and not on a reader operation.
    return guarded([&] { return ReaderContainer::getInstance()->closeDevice(handle); });
}

int QK_CALL qk_dev_closeReader(void* handle) QK_ALIAS(qkDevClose);
int QK_CALL ic_exit(void* handle) QK_ALIAS(qkDevClose);

// The list is a flat block of QK_USB_LIST_ENTRIES entries of 50 bytes, and the caller must provide
// all of it. The name at index 2 starts at byte 100. The return value is the number of entries
// filled; entries after those keep their old bytes.
int QK_CALL qkDevGetUsbList(char* list) {
    if (list == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        const std::vector<std::wstring> names = Reader::getUsbDevicesList();
        // Finding no device is reported as kNotConnected, so a caller never receives a count of 0.
        if (names.empty()) {
            return static_cast<int>(kNotConnected);
        }
        // Names beyond the fixed number of entries are dropped, and the returned count leaves them
        // out as well.
        const std::size_t count = std::min(names.size(), std::size_t{QK_USB_LIST_ENTRIES});
        for (std::size_t i = 0; i < count; ++i) {
            // The host encoding comes from the environment's locale; the
            // process's global locale is left alone.
            std::string name;
            // A name that cannot be converted becomes an empty entry and still counts, so
            // positions in the list keep matching the order of the devices.
            if (!qk::platform::utf16ToHost(qk::platform::wideToUtf16(names[i]), name)) {
                name.clear();
            }
            writeUsbEntry(name, list + QK_USB_LIST_ENTRY_SIZE * i);
        }
        return static_cast<int>(count);
    });
}

int QK_CALL qkDevGetHardwareVer(void* handle, char* version) {
    return readerText(handle, &Reader::getHardwareVer, version);
}

int QK_CALL qkDevGetRemark(void* handle, char* remark) {
    return readerText(handle, &Reader::getRemark, remark);
}

int QK_CALL qkDevGetSerialNumber(void* handle, char* serial) {
    return readerText(handle, &Reader::getSerialNumber, serial);
}

int QK_CALL qkDevSetSerialNumber(void* handle, const char* serial) {
    return withReader(handle, [&](Reader& reader) {
        if (serial == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        return qk::core::writeSerialNumber(reader, serial);
    });
}

int QK_CALL qkDevSetBaud(void* handle, int baud) {
    return withReader(handle, [&](Reader& reader) { return reader.setBaud(baud); });
}

int QK_CALL qkDevLed(void* handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return withReader(
        handle, [&](Reader& reader) { return reader.led(low8(a), low8(b), low8(c), low8(d)); });
}

int QK_CALL qkDevBeep(void* handle, uint32_t first, uint32_t second, uint32_t third) {
    return withReader(handle, [&](Reader& reader) {
        return reader.beep(low8(first), low8(second), low8(third));
    });
}

int QK_CALL qk_dev_beep(void* handle, uint32_t first, uint32_t second, uint32_t third)
    QK_ALIAS(qkDevBeep);

// The caller's length is both the amount asked of the reader and the limit for the copy, so data
// must have room for that many bytes.
int QK_CALL qkDevReadConfig(void* handle, uint32_t offset, uint32_t length, unsigned char* data) {
    return withReader(handle, [&](Reader& reader) {
        if (data == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes bytes;
        const int result = reader.readConfig(offset, length, bytes);
        // A transfer that failed part-way still hands over what it read.
        const int written = writeOutput(bytes, data, length);
        // A failed copy outranks the read result. Otherwise the read result is returned even if
        // negative, so an error code can come with valid leading bytes in data.
        return written < 0 ? written : result;
    });
}

int QK_CALL qkDevWriteConfig(void* handle, uint32_t offset, uint32_t length,
                             const unsigned char* data) {
    return withReader(handle, [&](Reader& reader) {
        Bytes bytes;
        const int read = readInput(data, length, bytes);
        // Input that readInput refuses is answered with its code, and nothing is written to the
        // device.
        return read < 0 ? read : reader.writeConfig(offset, bytes);
    });
}

int QK_CALL qkDevSetTransferMode(void* handle, uint32_t mode) {
    return withReader(handle, [&](Reader& reader) { return reader.setTransMode(low8(mode)); });
}

int QK_CALL qkDevRFControl(void* handle, uint32_t value) {
    return withReader(handle, [&](Reader& reader) { return reader.controlRfid(low8(value)); });
}

int QK_CALL qkGetCardStatus(void* handle, uint32_t slot, int32_t* status) {
    return withReader(handle, [&](Reader& reader) {
        if (status == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        int value = 0;
        const int result = reader.getCardStatus(low8(slot), value);
        // The status is written on success only, unlike the path in get_status for newer readers,
        // which writes its word in either case.
        if (result >= 0) {
            *status = value;
        }
        return result;
    });
}

// The length is tested before the pointers, so 0 with a null hex gives kBadLength. The buffer must
// hold the whole text and its NUL, as no size for it is passed.
int QK_CALL BinToHex(const unsigned char* bin, char* hex, int length) {
    if (length <= 0) {
        return kBadLength;
    }
    if (hex == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        Bytes bytes;
        const int read = readInput(bin, length, bytes);
        if (read < 0) {
            return read;
        }
        std::string text;
        const int result = Reader::binToHex(bytes, text);
        if (result >= 0) {
            std::memcpy(hex, text.c_str(), text.size() + 1);
        }
        return result;
    });
}

// A negative length counts as a bad parameter here, while BinToHex answers kBadLength. A length of
// 0 passes this test and is left to readText.
int QK_CALL HexToBin(const char* hex, unsigned char* bin, int length) {
    if (hex == nullptr || bin == nullptr || length < 0) {
        return kBadParameter;
    }
    return guarded([&] {
        std::string text;
        const int read = readText(hex, length, text);
        if (read < 0) {
            return read;
        }
        Bytes bytes;
        const int result = Reader::hexToBin(text, bytes);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (result >= 0 && !bytes.empty()) {
            std::memcpy(bin, bytes.data(), bytes.size());
        }
        return result;
    });
}

// There is no result to carry an error: the value from guarded is discarded, and the body returns
// 0 just to give it one. The caller's buffer must have room for the description and its NUL.
void QK_CALL getErrDescription(int code, int table, char* text) {
    if (text == nullptr) {
        return;
    }
    guarded([&] {
        std::string description;
        Reader::getErrDescription(code, static_cast<unsigned int>(table), description);
        std::memcpy(text, description.c_str(), description.size() + 1);
        return 0;
    });
}

int QK_CALL qkEntrdes(uint32_t type, const unsigned char* key, int keyLength,
                      const unsigned char* data, int dataLength, unsigned char* out) {
    return guarded([&] {
        Bytes keyBytes;
        Bytes dataBytes;
        // A negative length is simply no data; the cipher answers -12 for it.
        int read = readInput(key, std::max(keyLength, 0), keyBytes);
        // The data is read only after the key was accepted, so an error from the key is not
        // overwritten by the second call.
        if (read == kOk) {
            read = readInput(data, std::max(dataLength, 0), dataBytes);
        }
        if (read < 0) {
            return read;
        }
        Bytes result;
        const int status = Reader::des(low8(type), keyBytes, dataBytes, result);
        if (status < 0) {
            return status;
        }
        // Tested after the cipher has run, so a wrong type, key or data length is reported ahead
        // of a null output pointer.
        if (out == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        // The output is raw bytes without a closing NUL, and its size is not limited by an
        // argument, so out must hold the full result.
        std::memcpy(out, result.data(), result.size());
        return status;
    });
}

// All three pointers are checked before any work, unlike the binary form, where a null out is
// noticed last.
int QK_CALL qkEntrdes_HEX(uint32_t type, const char* key, const char* data, char* out) {
    if (key == nullptr || data == nullptr || out == nullptr) {
        return kBadParameter;
    }
    return guarded([&] {
        std::string keyText;
        std::string dataText;
        int read = readText(key, 0, keyText);
        if (read == kOk) {
            read = readText(data, 0, dataText);
        }
        if (read < 0) {
            return read;
        }
        std::string result;
        const int status = Reader::des(low8(type), keyText, dataText, result);
        // The result is copied with its NUL and only on success; after an error out keeps what it
        // held.
        if (status >= 0) {
            std::memcpy(out, result.c_str(), result.size() + 1);
        }
        return status;
    });
}

int QK_CALL qkCalMac(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return kOk;
}

int QK_CALL qkCalMac_HEX(intptr_t, intptr_t, intptr_t, intptr_t) {
    return kOk;
}

}  // extern "C"
