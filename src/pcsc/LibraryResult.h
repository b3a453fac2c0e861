#ifndef QK_PCSC_LIBRARYRESULT_H
#define QK_PCSC_LIBRARYRESULT_H

// What a library result means to the driver.

#include "util/ErrorCodes.h"

namespace qk {
namespace pcsc {

enum class Outcome {
    kOk,
    kGone,     // the port went away or the reader stopped being open
    kTimeout,  // the reader did not answer in time
    kNoCard,
    kFailed,  // any other refusal
};

constexpr Outcome outcomeOf(int result) {
    using namespace qk::util;
    if (result >= 0) {
        return Outcome::kOk;
    }
    switch (result) {
        case util::kPortInitFailed:
        case util::kPortNotOpen:
        case util::kNotConnected:
        case util::kPortError:
        case util::kInvalidHandle:
            return Outcome::kGone;
        case util::kTimeout:
            return Outcome::kTimeout;
        case util::kNoCardDetected:
        case util::kDpNoCard:
            return Outcome::kNoCard;
        default:
            return Outcome::kFailed;
    }
}

}  // namespace pcsc
}  // namespace qk

#endif
