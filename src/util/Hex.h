#ifndef QK_UTIL_HEX_H
#define QK_UTIL_HEX_H

#include <string>
#include <vector>

#include "util/OutOfMemory.h"

namespace qk {
namespace util {

// The upper-case hex digit of the low four bits of `value`.
constexpr char hexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

// Bytes to upper-case hex text: the text's length, or a negative code with
// `hex` untouched (-12 for no bytes or more than an int can count). Running
// out of memory throws; the operations a host program calls map it.
int binToHex(const std::vector<unsigned char>& bin, std::string& hex);

// Hex text to bytes, skipping anything that is not a hex digit: the count of
// completed bytes, or a negative code with `bin` untouched. On success `bin`
// is half the text long.
int hexToBin(const std::string& hex, std::vector<unsigned char>& bin);

// The hex-text forms of the reader operations, written once: the text is
// read as bytes and the byte form of the operation runs on them, or its
// bytes come back as text, or both. A text that does not convert gives
// hexToBin's code before the operation runs; a failed operation gives its
// own code and leaves the output text alone; an operation's empty output
// converts to -12, as binToHex answers. Host programs call these forms, so
// running out of memory comes back as kOutOfMemory.

// `call(bytes)` on the bytes of `text`.
template <typename Call>
int callWithHexInput(const std::string& text, Call&& call) {
    return codeOnOutOfMemory([&] {
        std::vector<unsigned char> bytes;
        const int converted = hexToBin(text, bytes);
        if (converted < 0) {
            return converted;
        }
        const std::vector<unsigned char>& input = bytes;
        return static_cast<int>(call(input));
    });
}

// `call(bytes)` filling bytes, which then replace `text` as hex.
template <typename Call>
int callWithHexOutput(std::string& text, Call&& call) {
    return codeOnOutOfMemory([&] {
        std::vector<unsigned char> bytes;
        const int result = call(bytes);
        if (result < 0) {
            return result;
        }
        return binToHex(bytes, text);
    });
}

// `call(command, response)` with the command read from `in` and the
// response written to `out` as hex: the form of the APDU exchanges.
template <typename Call>
int callInHex(const std::string& in, std::string& out, Call&& call) {
    return callWithHexInput(in, [&](const std::vector<unsigned char>& command) {
        return callWithHexOutput(
            out, [&](std::vector<unsigned char>& response) { return call(command, response); });
    });
}

}  // namespace util
}  // namespace qk

#endif
