#ifndef QK_TESTS_FAULTS_LINEPROXY_H
#define QK_TESTS_FAULTS_LINEPROXY_H

// A serial line between the library and the emulator's pseudo-terminal that
// spoils the next reply frame on the wire: a byte dropped, a bit flipped, the
// frame cut short, a byte doubled, or stray bytes after it.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qk {
namespace test {

enum class LineFault { kNone, kDrop, kFlip, kTruncate, kDuplicate, kStray };

class LineProxy {
  public:
    // Relays between a new pseudo-terminal published as <dir>/com<n> and the
    // device at `devicePath`; `dp` picks the reply layout (for the frame end).
    LineProxy(const std::string& devicePath, const std::string& dir, int portNumber, bool dp);
    ~LineProxy();
    LineProxy(const LineProxy&) = delete;
    LineProxy& operator=(const LineProxy&) = delete;

    bool ready() const { return ready_; }
    // Spoils the next reply; the fault ends with the next request.
    void arm(LineFault fault) { armed_.store(fault); }

  private:
    void relay();
    void toHost(const unsigned char* bytes, size_t count);

    bool dp_;
    bool ready_ = false;
    int host_ = -1;    // our side of the library's line
    int slave_ = -1;   // the library's side, held open
    int device_ = -1;  // the emulator's line
    int wake_[2] = {-1, -1};
    std::string link_;
    std::atomic<LineFault> armed_{LineFault::kNone};
    LineFault active_ = LineFault::kNone;
    size_t replyAt_ = 0;   // bytes of the current reply seen
    size_t replyEnd_ = 0;  // its size, once its header has passed
    std::vector<unsigned char> header_;
    std::thread thread_;
};

}  // namespace test
}  // namespace qk

#endif
