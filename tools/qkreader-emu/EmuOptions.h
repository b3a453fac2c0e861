#ifndef QKREADER_EMU_EMUOPTIONS_H
#define QKREADER_EMU_EMUOPTIONS_H

// The command line of qkreader-emu, read with the qkreader tool's parser.

#include <cstdint>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkemu/ReaderState.h>

#include "Args.h"
#include "EmulatorGeneration.h"

namespace qkemu_tool {

constexpr const char* kDefaultDir = "/dev/qkreader";
constexpr int kMaxPort = 256;

enum class CardSet { kDemo, kNone };

// One reader to serve.
struct ReaderPlan {
    int port = 1;
    qkemu::Generation generation = qktool::firmwareOf(qktool::defaultGeneration());
    CardSet cards = CardSet::kDemo;
    bool usbName = false;        // named USBn rather than COMn
    uint16_t vendorId = 0x10C4;  // --uhid, --usbip: the USB model served
    uint16_t productId = 0x6E21;
};

struct EmuOptions {
    std::vector<ReaderPlan> readers;
    std::string dir;
    std::string control;  // the control socket's path; empty: no channel
    bool help = false;
    bool version = false;
    bool kernel = false;  // --uhid or --usbip: readers are kernel devices, named USBn
    qkemu::KernelHid kernelHid = qkemu::KernelHid::kUsbip;
};

// The option table; one entry and one case in applyOption per option.
const std::vector<qktool::OptionSpec>& emuOptionSpecs();

// Reads the arguments after the program name. Empty on success, else what
// was wrong (a usage error).
std::string parseEmuOptions(const std::vector<std::string>& args, EmuOptions& options);

// The full --help text.
std::string emuHelp();

}  // namespace qkemu_tool

#endif
