// The library's real USB path inside a guest kernel: qkreader-emu --usbip
// makes USB devices, usbhid, hidraw and hidapi carry the reports, and each
// case prints its verdict; the closing line counts them.
//   usb_guest_tests QKREADER_EMU QKREADER_TOOL

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuestCases.h"
#include "GuestSupport.h"

namespace {

// A crash in the guest leaves no core to read afterwards: print the stack
// on the console, where the host's script shows it, then die as before.
void printStackAndDie(int signal) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    static const char kHeader[] = "usb_guest_tests: crashed; stack:\n";
    (void)!::write(STDERR_FILENO, kHeader, sizeof kHeader - 1);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGSEGV, printStackAndDie);
    ::signal(SIGABRT, printStackAndDie);
    if (argc != 3) {
        std::fprintf(stderr, "usage: usb_guest_tests QKREADER_EMU QKREADER_TOOL\n");
        return 2;
    }
    std::vector<std::string> args{"--usbip", "--port",       "USB1",     "--port",
                                  "USB2",    "--generation", "dp",       "--port",
                                  "USB3",    "--usb-id",     "0483:514B"};
    args.insert(args.end(), {"--control", qk::test::kControlSocket});
    for (int n = 4; n <= qk::test::kEmulatedReaders; ++n) {
        args.push_back("--port");
        args.push_back("USB" + std::to_string(n));
    }
    {
        qk::test::EmulatorProcess emulator(argv[1], args);
        qk::test::runCase("qkreader-emu --usbip plugs in its 11 readers", 20, [] {
            qk::test::expect(qk::test::waitForSerial(qk::test::serialOf(qk::test::kEmulatedReaders),
                                                     true, 15000),
                             "the last reader did not appear (see /tmp/qkreader-emu.log)");
        });
        qk::test::runProcessCases(argv[2]);
        qk::test::runDepartureCase();
        emulator.stop();
        // Its devices leave the bus one by one; the next cases count on a
        // bus without them.
        qk::test::runCase("qkreader-emu's readers leave the bus when it stops", 20, [] {
            for (int n = 1; n <= qk::test::kEmulatedReaders; ++n) {
                qk::test::expect(qk::test::waitForSerial(qk::test::serialOf(n), false, 10000),
                                 qk::test::serialOf(n) + " stayed");
            }
        });
    }
    qk::test::runPcscCase(argv[1]);
    qk::test::runInProcessCases();
    return qk::test::finish();
}
