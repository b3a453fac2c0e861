#ifndef QK_DP_DPEXCHANGE_H
#define QK_DP_DPEXCHANGE_H

#include <vector>

#include <qkreader/Reader.h>

#include "rp/RpExchange.h"

namespace qk {
namespace reader {
namespace dp {

using Bytes = std::vector<unsigned char>;

// The exchange is the same for both generations: one command through the
// reader's own runCommand, and its long form for commands the reader only
// answers once the cardholder is done (see rp/RpExchange.h).
using rp::exchange;
using rp::longExchange;

// Appends the low 16 bits of `value`, big-endian, as the reader's address and
// length fields are laid out.
void appendWord(Bytes& data, unsigned int value);

}  // namespace dp
}  // namespace reader
}  // namespace qk

#endif
