// Caller text in hex: Reader::hexToBin, Reader::binToHex and the hex form of
// Reader::des. The first input byte picks the function; the rest is its text.

#include <qkreader/Reader.h>

#include "FuzzSupport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

enum Mode : unsigned char { kHexToBin, kBinToHex, kDesText, kModes };

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isUpperHex(const std::string& text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The digits of the text paired up, skipping everything else: what the
// completed bytes must be.
Bytes pairedDigits(const std::string& text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        const int v = digitValue(c);
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

void checkHexToBin(const std::string& text) {
    Bytes bin = sentinelBytes();
    const int rc = reader::Reader::hexToBin(text, bin);
    const Bytes expected = pairedDigits(text);
    if (text.empty()) {
        FUZZ_CHECK(rc == util::kBadLength);
        FUZZ_CHECK(bin == sentinelBytes());
        return;
    }
    if (expected.empty()) {
        FUZZ_CHECK(rc == util::kBadParameter);
        FUZZ_CHECK(bin == sentinelBytes());
        return;
    }
    // The vector is always half the text long, completed bytes first.
    FUZZ_CHECK(rc == static_cast<int>(expected.size()));
    FUZZ_CHECK(static_cast<size_t>(rc) <= text.size() / 2);
    FUZZ_CHECK(bin.size() == text.size() / 2);
    FUZZ_CHECK(Bytes(bin.begin(), bin.begin() + rc) == expected);
    for (size_t i = expected.size(); i < bin.size(); ++i) {
        FUZZ_CHECK(bin[i] == 0);
    }
}

void checkBinToHex(const Bytes& bin) {
    std::string hex = sentinelText();
    const int rc = reader::Reader::binToHex(bin, hex);
    if (bin.empty()) {
        FUZZ_CHECK(rc == util::kBadLength);
        FUZZ_CHECK(hex == sentinelText());
        return;
    }
    FUZZ_CHECK(rc == static_cast<int>(2 * bin.size()));
    FUZZ_CHECK(hex.size() == 2 * bin.size());
    FUZZ_CHECK(isUpperHex(hex));
    // What the library writes it must read back unchanged.
    Bytes back;
    FUZZ_CHECK(reader::Reader::hexToBin(hex, back) == static_cast<int>(bin.size()));
    FUZZ_CHECK(back == bin);
}

void checkDesText(FuzzInput& in) {
    // DES, 3DES and a few types that are neither.
    static const unsigned char kTypes[] = {0x00, 0x01, 0x10, 0x11, 0x02, 0xFF};
    const unsigned char type = kTypes[in.byte() % sizeof kTypes];
    const std::string key = in.sizedText();
    const std::string data = in.restText();

    std::string result = sentinelText();
    const int rc = reader::Reader::des(type, key, data, result);
    if (rc < 0) {
        FUZZ_CHECK(rc == util::kBadLength || rc == util::kBadParameter ||
                   rc == util::kCipherFailed);
        FUZZ_CHECK(result == sentinelText());
        return;
    }
    // Success: the result is the hex of as many bytes as the data text holds.
    FUZZ_CHECK(rc == static_cast<int>(result.size()));
    FUZZ_CHECK(result.size() == data.size());
    FUZZ_CHECK(isUpperHex(result));

    // The text form is the byte form behind a conversion.
    Bytes keyBytes;
    Bytes dataBytes;
    reader::Reader::hexToBin(key, keyBytes);
    reader::Reader::hexToBin(data, dataBytes);
    Bytes out;
    FUZZ_CHECK(reader::Reader::des(type, keyBytes, dataBytes, out) == util::kOk);
    std::string outHex;
    reader::Reader::binToHex(out, outHex);
    FUZZ_CHECK(outHex == result);

    // The other direction undoes it.
    const unsigned char inverse = type ^ 0x01;
    Bytes undone;
    FUZZ_CHECK(reader::Reader::des(inverse, keyBytes, out, undone) == util::kOk);
    FUZZ_CHECK(undone == dataBytes);
}

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk::test;
    FuzzInput in(data, size);
    switch (in.byte() % kModes) {
        case kHexToBin:
            checkHexToBin(in.restText());
            break;
        case kBinToHex:
            checkBinToHex(in.rest());
            break;
        default:
            checkDesText(in);
            break;
    }
    return 0;
}
