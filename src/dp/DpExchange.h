#ifndef QK_DP_DPEXCHANGE_H
#define QK_DP_DPEXCHANGE_H

#include <vector>

#include <qkreader/Reader.h>

#include "device/Exchange.h"

namespace qk {
namespace dp {

using Bytes = std::vector<unsigned char>;

// The exchange is the same for both generations: one command through the
// reader's own runCommand, and its long form for commands the reader only
// answers once the cardholder is done (see device/Exchange.h).
using device::cardholderWaitMs;
using device::exchange;
using device::longExchange;

}  // namespace dp
}  // namespace qk

#endif
