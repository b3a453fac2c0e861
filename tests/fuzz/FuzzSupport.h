#ifndef QK_TESTS_FUZZ_FUZZSUPPORT_H
#define QK_TESTS_FUZZ_FUZZSUPPORT_H

// What every fuzz target shares: a reader over the fuzzer's bytes that never
// runs past them, and a check that aborts with its location, because an
// abort is what both libFuzzer and the replay driver report as a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace qk {
namespace test {

using Bytes = std::vector<unsigned char>;

// Hands out the fuzzer's bytes front to back, each read its own statement,
// so that an input means the same case whatever the compiler. Once they run out every read
// answers zeros or nothing, so a short input is still a complete case.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t remaining() const { return size_ - at_; }

    unsigned char byte() { return empty() ? 0 : data_[at_++]; }
    unsigned int word() {
        const unsigned int high = byte();
        return high << 8 | byte();
    }
    unsigned int dword() {
        const unsigned int high = word();
        return high << 16 | word();
    }
    bool flag() { return (byte() & 1) != 0; }

    // Up to `count` bytes, fewer when the input ends first.
    Bytes take(size_t count) {
        const size_t n = count < remaining() ? count : remaining();
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    // A length byte, then that many bytes.
    Bytes sized() { return take(byte()); }
    std::string text(size_t count) {
        const Bytes bytes = take(count);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string sizedText() { return text(byte()); }
    Bytes rest() { return take(remaining()); }
    std::string restText() { return text(remaining()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

inline unsigned char xorOf(const Bytes& bytes, size_t from = 0, size_t to = SIZE_MAX) {
    unsigned char check = 0;
    for (size_t i = from; i < bytes.size() && i < to; ++i) {
        check ^= bytes[i];
    }
    return check;
}

// Recognisable content for output arguments, so that a failure that
// touched them shows.
inline Bytes sentinelBytes() {
    return {0x5E, 0x47, 0x1E, 0x11};
}
inline std::string sentinelText() {
    return "sentinel";
}

}  // namespace test
}  // namespace qk

#endif
