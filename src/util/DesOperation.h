#ifndef QK_UTIL_DESOPERATION_H
#define QK_UTIL_DESOPERATION_H

#include <string>
#include <vector>

namespace qk {
namespace util {

// Operation types: bit 0 chooses encryption, bit 4 triple DES.
enum DesType : unsigned char {
    kDesDecrypt = 0x00,
    kDesEncrypt = 0x01,
    kTripleDesDecrypt = 0x10,
    kTripleDesEncrypt = 0x11,
};

// One ECB operation of `type` over whole 8-byte blocks with an 8-byte key
// (single DES) or a 16- or 24-byte key (triple DES). 0 and `result` replaced,
// or a negative code with `result` untouched. Running out of memory throws
// with `result` untouched; Reader::des and the RP protocol map it.
int desOperation(unsigned char type, const std::vector<unsigned char>& key,
                 const std::vector<unsigned char>& data, std::vector<unsigned char>& result);

// The same with key, data and result as hex text; the result is the text's
// length on success.
int desOperation(unsigned char type, const std::string& key, const std::string& data,
                 std::string& result);

}  // namespace util
}  // namespace qk

#endif
