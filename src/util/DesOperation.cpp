// The two forms of the DES operation behind the reader's DES interface.

#include <string>
#include <vector>

#include "util/Des.h"
#include "util/DesOperation.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace qk {
namespace util {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kTwoKeyLength = 2 * kDesKeySize;
constexpr std::size_t kThreeKeyLength = 3 * kDesKeySize;

// kOk when the key length fits the type, else the code for the mismatch.
int checkKeyForType(unsigned char type, std::size_t keyLength) {
    switch (type) {
        case kDesDecrypt:
        case kDesEncrypt:
            return keyLength == kDesKeySize ? kOk : kBadLength;
        case kTripleDesDecrypt:
        case kTripleDesEncrypt:
            return keyLength == kTwoKeyLength || keyLength == kThreeKeyLength ? kOk : kBadLength;
        default:
            return kBadParameter;
    }
}

bool runDes(const DesSchedule& schedule, unsigned char type, const Bytes& data, Bytes& out) {
    switch (type) {
        case kDesDecrypt:
            return schedule.decrypt(0, data.data(), data.size(), out.data());
        case kDesEncrypt:
            return schedule.encrypt(0, data.data(), data.size(), out.data());
        case kTripleDesDecrypt:
            return schedule.decrypt3(data.data(), data.size(), out.data());
        case kTripleDesEncrypt:
            return schedule.encrypt3(data.data(), data.size(), out.data());
        default:
            return false;
    }
}

}  // namespace

int desOperation(unsigned char type, const Bytes& key, const Bytes& data, Bytes& result) {
    // Data checks come before the type check, so a bad type with empty data
    // still reads as a length error.
    if (key.empty() || data.empty() || data.size() % kDesBlockSize != 0) {
        return kBadLength;
    }
    const int keyCheck = checkKeyForType(type, key.size());
    if (keyCheck != kOk) {
        return keyCheck;
    }

    DesSchedule schedule;
    for (std::size_t piece = 0; piece * kDesKeySize < key.size(); ++piece) {
        if (!schedule.loadKey(key.data() + piece * kDesKeySize, kDesKeySize,
                              static_cast<int>(piece))) {
            return kCipherFailed;
        }
    }

    Bytes out(data.size());
    if (!runDes(schedule, type, data, out)) {
        return kCipherFailed;
    }
    result.swap(out);
    return kOk;
}

int desOperation(unsigned char type, const std::string& key, const std::string& data,
                 std::string& result) {
    if (key.size() % 2 != 0 || data.size() % 2 != 0) {
        return kBadLength;
    }
    // A text that does not convert leaves its vector empty, which the byte
    // form then rejects as a length error.
    Bytes keyBytes;
    Bytes dataBytes;
    util::hexToBin(key, keyBytes);
    util::hexToBin(data, dataBytes);

    Bytes out;
    const int status = desOperation(type, keyBytes, dataBytes, out);
    if (status != kOk) {
        return status;
    }
    return util::binToHex(out, result);
}

}  // namespace util
}  // namespace qk
