#include "platform/NamedLockName.h"

#include <cstddef>
#include <cstdint>

namespace qk {
namespace platform {

namespace {

// Well below both a file name's limit (NAME_MAX, with a suffix and the hash)
// and a kernel object name's (MAX_PATH).
constexpr size_t kMaxEncodedName = 200;

bool isPlainNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::string encodeLockName(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : name) {
        if (isPlainNameChar(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0F]);
        }
    }
    if (encoded.size() > kMaxEncodedName) {
        encoded.resize(kMaxEncodedName);
        encoded += "~" + std::to_string(fnv1a(name));
    }
    return encoded;
}

}  // namespace platform
}  // namespace qk
