#ifndef QK_TESTS_FUZZ_RPREPLYFRAME_H
#define QK_TESTS_FUZZ_RPREPLYFRAME_H

#include "FuzzSupport.h"
#include "protocol/rp/RpFrame.h"

namespace qk {
namespace test {

// An RP reply frame as the reader writes it, built here apart from the
// library's own builder: start, length, status, sequence, data, check, end.
inline Bytes rpReplyFrame(unsigned int status, unsigned char sequence, const Bytes& data) {
    Bytes body{static_cast<unsigned char>(status >> 8), static_cast<unsigned char>(status),
               sequence};
    body.insert(body.end(), data.begin(), data.end());
    Bytes frame{protocol::rp::kStartByte, static_cast<unsigned char>(body.size() >> 8),
                static_cast<unsigned char>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(xorOf(body));
    frame.push_back(protocol::rp::kEndByte);
    return frame;
}

}  // namespace test
}  // namespace qk

#endif
