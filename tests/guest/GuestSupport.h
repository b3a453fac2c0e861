#ifndef QK_TESTS_GUEST_GUESTSUPPORT_H
#define QK_TESTS_GUEST_GUESTSUPPORT_H

// What the guest cases share: the verdict log, the emulator as a child
// process, the hidraw nodes the kernel made, and reader handles that close
// themselves.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/Reader.h>

namespace qk {
namespace test {

// One failed expectation ends its case with this text.
struct Failure {
    std::string what;
};
// Throws a Failure naming `what` unless `ok`.
void expect(bool ok, const std::string& what);
// `expect` for library results: `what` gets the code and its meaning.
void expectCode(int got, int wanted, const std::string& what);

// Runs `body` as the case `name`, prints its verdict and counts it. A case
// still running after `limitSeconds` is reported as hung and the run ends
// (with the closing line), so a stuck library call never stalls the guest.
void runCase(const std::string& name, int limitSeconds, const std::function<void()>& body);
// The closing line, "N passed, N failed"; the process's exit status.
int finish();

// qkreader-emu (or another daemon) as a child process, stopped by its pid;
// its output goes to `log`.
class EmulatorProcess {
  public:
    EmulatorProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& log = "/tmp/qkreader-emu.log");
    ~EmulatorProcess();  // stop()
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;
    bool running() const { return pid_ > 0; }
    void stop();

  private:
    pid_t pid_ = -1;
};

// A program's exit status and what it printed (stdout and stderr).
struct ToolRun {
    int status = -1;
    std::string output;
};
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   int limitSeconds);

// The kernel's hidraw nodes with the HID device each belongs to, as
// "/dev/hidraw0 (0003:10C4:6E21, Torvane QK Reader, QKEMU00000000001)".
std::vector<std::string> hidrawNodes();
// Waits until `serial` is (or, with present false, is no longer) a HID
// device's serial number; false when that does not happen within `ms`.
bool waitForSerial(const std::string& serial, bool present, int ms);
// "USBn" for the reader with `serial`, n its place in enumeration order;
// "USB0" (a port that opens nothing) when it is not listed.
std::string portOf(const std::string& serial);
// Remembers the nodes seen, for the list printed at the end.
void noteNodes();
void printNodesUsed();

// An open reader, closed on every way out of a case.
class OpenReader {
  public:
    OpenReader(const std::string& port, const std::string& paras);
    ~OpenReader();
    OpenReader(const OpenReader&) = delete;
    OpenReader& operator=(const OpenReader&) = delete;
    int result() const { return result_; }
    qk::reader::Reader& reader();
    void close();

  private:
    void* handle_ = nullptr;
    int result_;
};

// A demo reader on its own kernel HID device, served by this program, gone
// with the object. Its swipe comes `swipeAfterMs` after a request.
class OwnReader {
  public:
    OwnReader(const std::string& serial, qkemu::UhidShape shape, int swipeAfterMs = 300,
              uint16_t productId = 0x6E21, qkemu::KernelHid how = qkemu::KernelHid::kUsbip);
    qkemu::Emulator& emulator() { return emulator_; }

  private:
    qkemu::Emulator emulator_;
};

std::string hex(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> bytes(const std::string& hexText);
std::string narrow(const std::wstring& text);
// Milliseconds on the steady clock.
long long nowMs();

}  // namespace test
}  // namespace qk

#endif
