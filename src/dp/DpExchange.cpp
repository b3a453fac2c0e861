#include "dp/DpExchange.h"

namespace qk {
namespace dp {

void appendWord(Bytes& data, unsigned int value) {
    data.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    data.push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace dp
}  // namespace qk
