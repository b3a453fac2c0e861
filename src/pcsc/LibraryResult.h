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
    using namespace qk::reader;
    if (result >= 0) {
        return Outcome::kOk;
    }
    switch (result) {
        case kPortInitFailed:
        case kPortNotOpen:
        case kNotConnected:
        case kPortError:
        case kInvalidHandle:
            return Outcome::kGone;
        case kTimeout:
            return Outcome::kTimeout;
        case kNoCardDetected:
        case kDpNoCard:
            return Outcome::kNoCard;
        default:
            return Outcome::kFailed;
    }
}

}  // namespace pcsc
}  // namespace qk

#endif
