#ifndef QK_UTIL_HEX_H
#define QK_UTIL_HEX_H

#include <string>
#include <vector>

namespace qk {
namespace util {

// Bytes to upper-case hex text: the text's length, or a negative code with
// `hex` untouched (-12 for no bytes or more than an int can count).
int binToHex(const std::vector<unsigned char>& bin, std::string& hex);

// Hex text to bytes, skipping anything that is not a hex digit: the count of
// completed bytes, or a negative code with `bin` untouched. On success `bin`
// is half the text long.
int hexToBin(const std::string& hex, std::vector<unsigned char>& bin);

}  // namespace util
}  // namespace qk

#endif
