#ifndef QK_TESTS_SUPPORT_CAPITRACEHOOKS_H
#define QK_TESTS_SUPPORT_CAPITRACEHOOKS_H

// What the C interface's two trace hooks hand over (qkSetFrameTrace,
// qkSetFrameTraceText), collected for a test: the hooks may run on any
// reader's thread, hence the lock.

#include <mutex>
#include <string>
#include <vector>

#include <qkreader.h>

namespace qk {
namespace test {

struct Heard {
    std::mutex lock;
    std::vector<std::vector<unsigned char>> frames;
    std::vector<std::string> lines;
};

inline void QK_CALL onFrame(int, int, unsigned, const unsigned char* frame, int length,
                            void* user) {
    Heard* heard = static_cast<Heard*>(user);
    const std::lock_guard<std::mutex> hold(heard->lock);
    heard->frames.emplace_back(frame, frame + length);
}

inline void QK_CALL onLine(const char* line, void* user) {
    Heard* heard = static_cast<Heard*>(user);
    const std::lock_guard<std::mutex> hold(heard->lock);
    heard->lines.emplace_back(line);
}

}  // namespace test
}  // namespace qk

#endif
