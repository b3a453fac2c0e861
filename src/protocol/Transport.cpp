#include "protocol/Transport.h"

#include <utility>

#include "platform/Clock.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {

Transport::Transport(std::string port, std::string paras)
    : port_(std::move(port)), paras_(std::move(paras)) {}

Transport::~Transport() = default;

uint64_t Transport::nowMs() {
    return platform::steadyMillis();
}

void Transport::dropUntilQuiet(int quietMs, int limitMs) {
    discardRestOfReport();
    const uint64_t end = nowMs() + static_cast<uint64_t>(limitMs > 0 ? limitMs : 0);
    // Byte by byte, so that the wait is a quiet time and not a deadline for
    // whatever is left; a report read this way costs one fetch for all its bytes.
    std::vector<unsigned char> scrap(1);
    while (nowMs() < end && read(scrap, quietMs) >= util::kOk) {
    }
    discardRestOfReport();
}

}  // namespace protocol
}  // namespace qk
