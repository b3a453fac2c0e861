#ifndef QKREADER_TOOL_ATRDECODE_H
#define QKREADER_TOOL_ATRDECODE_H

// An answer to reset taken apart (ISO/IEC 7816-3): the initial character,
// the format byte, the interface bytes group by group with the protocol
// each group belongs to, the historical bytes, the check byte, and the
// clock rate conversion and baud rate adjustment factors of TA1.

#include <string>
#include <vector>

#include "Args.h"

namespace qktool {

struct AtrGroup {
    int index = 1;      // TAi, TBi, TCi, TDi
    int protocol = -1;  // the T its bytes belong to: -1 global (groups 1, 2), else T of TD(i-1)
    int ta = -1;        // -1 when absent
    int tb = -1;
    int tc = -1;
    int td = -1;
};

struct AtrInfo {
    bool complete = false;  // false: `problem` says where the bytes ran out or went wrong
    std::string problem;
    int ts = -1;
    std::string convention;  // "direct", "inverse"
    int t0 = -1;
    std::vector<AtrGroup> groups;
    std::vector<int> protocols;  // offered, in order, without repeats (T=0 when none named)
    Bytes historical;
    int tck = -1;            // -1 when absent
    bool tckNeeded = false;  // a protocol other than T=0 is named
    bool tckOk = false;
    int fi = 0;  // 0 when TA1 names a reserved value
    int di = 0;
    int fMaxKhz = 0;
};

AtrInfo decodeAtr(const Bytes& atr);

}  // namespace qktool

#endif
