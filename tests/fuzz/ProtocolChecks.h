#ifndef QK_TESTS_FUZZ_PROTOCOLCHECKS_H
#define QK_TESTS_FUZZ_PROTOCOLCHECKS_H

// What both protocol targets hold execute to, whatever the reply.

#include <qkreader/Command.h>

#include "FuzzSupport.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

// The request is never altered, the transport's lock is always given back,
// and the Command's status and result agree with the code returned. The
// Command must have been given sentinelBytes() as its result beforehand.
inline void checkCommandOutcome(const reader::command::Command& cmd, int rc, unsigned int code,
                                const Bytes& data, const test::ScriptedTransport& transport) {
    FUZZ_CHECK(cmd.getCmd() == code && cmd.getData() == data);
    FUZZ_CHECK(transport.locks == transport.unlocks);
    if (rc == util::kOk) {
        FUZZ_CHECK(cmd.getStatus() == 0);
    } else if (cmd.getStatus() != 0) {
        FUZZ_CHECK(cmd.getStatus() == rc);
    } else {
        // A failed exchange leaves the Command as it was built.
        FUZZ_CHECK(cmd.getResult() == sentinelBytes());
    }
}

}  // namespace test
}  // namespace qk

#endif
