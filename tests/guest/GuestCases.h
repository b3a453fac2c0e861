#ifndef QK_TESTS_GUEST_GUESTCASES_H
#define QK_TESTS_GUEST_GUESTCASES_H

#include <string>

namespace qk {
namespace test {

// The readers of one qkreader-emu --uhid process: USB1 RP, USB2 DP, USB3 the
// interrupt model, USB4 to USB11 RP (more than the C list's 10 entries).
constexpr int kEmulatedReaders = 11;
constexpr const char* kControlSocket = "/tmp/qkreader-emu.sock";
std::string serialOf(int reader);  // QKEMU00000000001 for USB1

// Cases against the emulator process, then against devices this program
// serves itself (unplug, misshapen reports, a long wait).
void runProcessCases(const std::string& tool);
void runInProcessCases();
// Enumerations and opens on two threads while the emulator process's readers
// leave and come back (through its control channel).
void runDepartureCase();
// One command over the control channel at kControlSocket; its one-line answer.
std::string control(const std::string& command);
// pcscd, with the driver's USB bundle and a udev daemon, following one
// --usbip reader of a fresh emulator through plug, unplug and replug.
void runPcscCase(const std::string& emulator);

}  // namespace test
}  // namespace qk

#endif
