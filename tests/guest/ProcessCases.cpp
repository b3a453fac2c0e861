// Cases against the readers of the qkreader-emu --uhid process.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader.h>
#include <qkreader/ReaderDP.h>
#include <qkreader/ReaderRP.h>

#include "GuestCases.h"
#include "GuestSupport.h"

namespace qk {
namespace test {

namespace {

// Drives readers that another process emulates through uhid, so each check crosses the kernel's
// hidraw layer. The cases find a reader by its fixed serial number, turn that into a USBn port
// where an index is wanted, and then open it, exchange APDUs or run the command-line tool on it.
// They all share the same emulated bus and run in a fixed order, so a case that unplugs a reader
// or switches its mode must put things back before it ends. The control channel defined here also
// serves the pcscd case.
constexpr int kOk = 0;
constexpr int kNotConnected = -4;
constexpr size_t kListEntry = 50;
constexpr size_t kListEntries = 10;
// Command header 00 A4 00 00, then a data length of 02 and the two-byte file identifier 0015.
const std::string kSelectDemoFile = "00A40000020015";
// READ BINARY from offset 0 with an expected length of 0x20, so up to 32 bytes are asked for.
const std::string kReadDemoFile = "00B0000020";

using Bytes = std::vector<unsigned char>;

std::string serialNumber(qk::reader::Reader& reader) {
    std::string serial;
    expect(reader.getSerialNumber(serial) >= 0, "the serial-number command failed");
    return serial;
}

// Reset, then the demo file through SELECT (61xx, then GET RESPONSE) and
// READ BINARY.
void readDemoFile(qk::reader::Reader& reader, const std::string& where) {
    Bytes atr;
    const int reset = reader.smartCardReset(0, atr);
    expect(reset >= 0 && !atr.empty(), where + ": reset gave " + std::to_string(reset));
    Bytes response;
    // The length test must come first. With an empty response, size() - 4 would wrap around and
    // substr would throw std::out_of_range instead of failing the check. More than 2 bytes also
    // means that data came back ahead of the two status bytes.
    const int fci = reader.smartCardCommandExt(0, bytes(kSelectDemoFile), response);
    expect(fci > 2 && hex(response).substr(hex(response).size() - 4) == "9000",
           where + ": SELECT gave " + hex(response));
    // The result counts the two status bytes as well, hence the + 2 on top of the file content.
    expect(reader.smartCardCommandExt(0, bytes(kReadDemoFile), response) ==
               static_cast<int>(qkemu::kDemoFileContent.size() + 2),
           where + ": READ BINARY gave " + hex(response));
    expect(hex(response) == hex(qkemu::kDemoFileContent) + "9000",
           where + ": READ BINARY gave " + hex(response));
}

// The kernel lists USB devices by their place on the bus (1-1, 1-10, 1-11,
// 1-2, ...), so USBn follows that order, not the order they were plugged in.
void enumeration() {
    const std::vector<std::wstring> listed = qk::reader::Reader::getUsbDevicesList();
    // Must hold before the loops below, because they index listed[0] to listed[9] without a check
    // of their own.
    expect(listed.size() == static_cast<size_t>(kEmulatedReaders),
           "listed " + std::to_string(listed.size()) + " readers");
    for (int n = 1; n <= kEmulatedReaders; ++n) {
        // USB numbers start at 1, so portOf's "USB0" stands for a serial number that is not in the
        // list.
        expect(portOf(serialOf(n)) != "USB0", serialOf(n) + " is not listed");
    }
    // The C list keeps the first 10 entries of 50 bytes and writes nothing beyond.
    char list[kListEntries * kListEntry + 100];
    // The buffer has 600 bytes, 100 more than the call may fill. The pattern makes a write into
    // that tail visible, and 0x5A compares equal whether char is signed or not.
    std::memset(list, 0x5A, sizeof list);
    expectCode(qkDevGetUsbList(list), static_cast<int>(kListEntries), "qkDevGetUsbList");
    for (size_t i = 0; i < kListEntries; ++i) {
        // Building a string from the pointer reads up to a NUL, so an entry that filled its 50
        // bytes without one would run into the next entry and fail here.
        expect(std::string(list + i * kListEntry) == narrow(listed[i]),
               "C list entry " + std::to_string(i) + " is " + std::string(list + i * kListEntry));
    }
    for (size_t i = kListEntries * kListEntry; i < sizeof list; ++i) {
        expect(list[i] == 0x5A, "qkDevGetUsbList wrote past its 500 bytes");
    }
}

// Each block ends the life of its OpenReader before the next form is tried. The two refused opens
// come last and must give a result code rather than another reader.
void openForms() {
    const std::string first = narrow(qk::reader::Reader::getUsbDevicesList().at(0));
    {
        OpenReader plain("USB", "");
        expectCode(plain.result(), kOk, "open USB");
        expect(serialNumber(plain.reader()) == first, "USB is not the first reader listed");
    }
    {
        // The number has to be looked up: in the bus order 1-1, 1-10, 1-11, 1-2 the device at 1-2
        // is the fourth, so it is USB4 and not USB2.
        const std::string port = portOf(serialOf(4));
        OpenReader numbered(port, "");
        expectCode(numbered.result(), kOk, "open " + port);
        expect(serialNumber(numbered.reader()) == serialOf(4), port + " opened another reader");
    }
    {
        OpenReader bySerial("USB", serialOf(7));
        expectCode(bySerial.result(), kOk, "open USB + serial number");
        expect(serialNumber(bySerial.reader()) == serialOf(7), "USB + serial opened another");
    }
    OpenReader unknown("USB", "QKEMU99999999999");
    expectCode(unknown.result(), kNotConnected, "open USB + an unknown serial number");
    // With 11 readers this asks for USB12, the first number that no reader has.
    OpenReader beyond("USB" + std::to_string(kEmulatedReaders + 1), "");
    expectCode(beyond.result(), kNotConnected, "open one past the last reader");
}

void generations() {
    OpenReader rp(portOf(serialOf(1)), "");
    expectCode(rp.result(), kOk, "open the RP reader");
    // The class behind the Reader reference is picked while opening, so the cast shows which
    // protocol was chosen, independently of the version text checked next.
    expect(dynamic_cast<qk::reader::ReaderRP*>(&rp.reader()) != nullptr,
           "the RP reader is not driven as RP");
    std::string version;
    expect(rp.reader().getHardwareVer(version) >= 0 && version.find("QKRP") != std::string::npos,
           "RP version " + version);
    // The RP reader is still open at this point, so the two protocols are in use side by side.
    OpenReader dp(portOf(serialOf(2)), "");
    expectCode(dp.result(), kOk, "open the DP reader");
    expect(dynamic_cast<qk::reader::ReaderDP*>(&dp.reader()) != nullptr,
           "the DP reader did not fall back to DP");
    expect(dp.reader().getHardwareVer(version) >= 0 && version.find("DP") != std::string::npos,
           "DP version " + version);
    Bytes atr;
    const int reset = dp.reader().smartCardReset(0, atr);
    expect(reset >= 0 && hex(atr) == hex(qkemu::kDemoCpuAtr),
           "DP reset gave " + std::to_string(reset) + ", ATR " + hex(atr));
}

void contactAndEncrypted() {
    OpenReader reader(portOf(serialOf(1)), "");
    expectCode(reader.result(), kOk, "open the first reader");
    Bytes atr;
    expect(reader.reader().smartCardReset(0, atr) >= 0 && hex(atr) == hex(qkemu::kDemoCpuAtr),
           "reset gave ATR " + hex(atr));
    // The plain form hands back the 61xx itself; the extended form follows it up.
    Bytes response;
    // The length is compared before response[0] is read, so an empty response fails the check
    // instead of being indexed.
    expect(reader.reader().smartCardCommand(0, bytes(kSelectDemoFile), response) == 2 &&
               response[0] == 0x61,
           "SELECT gave " + hex(response) + " rather than 61xx");
    readDemoFile(reader.reader(), "plain");
    // The switch answers the mode it leaves.
    expectCode(reader.reader().setTransMode(1), 0, "switching to the encrypted mode");
    // The same exchange as in plain mode must give the same bytes, so the encryption has to stay
    // invisible to callers of the APDU methods.
    readDemoFile(reader.reader(), "encrypted");
    // An answer of 1 proves that the reader really was in encrypted mode during the exchange
    // above. It also leaves this reader in plain mode, and later cases open the same one again.
    expectCode(reader.reader().setTransMode(0), 1, "switching back");
}

void interruptModel() {
    {
        // The way of opening decides the report type here, so this block has to end before the
        // same reader is opened by its serial number.
        OpenReader byIndex(portOf(serialOf(3)), "");
        expectCode(byIndex.result(), kOk, "open by index (interrupt reports)");
        readDemoFile(byIndex.reader(), "interrupt reports");
        expect(serialNumber(byIndex.reader()) == serialOf(3), "the serial number");
    }
    // By serial number the same reader is driven with feature reports.
    OpenReader bySerial("USB", serialOf(3));
    expectCode(bySerial.result(), kOk, "open the interrupt model by serial number");
    readDemoFile(bySerial.reader(), "feature reports on the interrupt model");
}

// Both readers are opened before either thread starts and outlive both joins, so the threads only
// borrow them. Each of the 20 rounds compares the serial number as well as the file, so an answer
// delivered to the wrong reader shows up.
void twoThreads() {
    OpenReader one(portOf(serialOf(1)), "");
    OpenReader other(portOf(serialOf(5)), "");
    expectCode(one.result(), kOk, "open the first reader");
    expectCode(other.result(), kOk, "open the fifth reader");
    // One slot per thread, read only after the joins, so no lock is needed.
    std::string problems[2];
    auto work = [](qk::reader::Reader* reader, const std::string& serial, std::string* problem) {
        // An exception that leaves a thread function ends the whole process through
        // std::terminate, so the failure is carried back as text and raised again on the calling
        // thread.
        try {
            for (int i = 0; i < 20; ++i) {
                readDemoFile(*reader, serial);
                expect(serialNumber(*reader) == serial, "serial number mixed up");
            }
        } catch (const Failure& failure) {
            *problem = failure.what;
        }
    };
    // std::thread copies its arguments: the temporary serial string lives on inside the thread,
    // while the pointers still reach the opened reader and the slot out here.
    std::thread first(work, &one.reader(), serialOf(1), &problems[0]);
    std::thread second(work, &other.reader(), serialOf(5), &problems[1]);
    first.join();
    second.join();
    // Checked only after both joins, since throwing while a thread is still joinable would
    // terminate the process.
    expect(problems[0].empty() && problems[1].empty(), problems[0] + problems[1]);
}

}  // namespace

// Sends one command line over a connection of its own and returns the answer without its newline.
// A failed connect or a short write gives an empty string, so callers that compare with "ok" fail
// with their own message.
std::string control(const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    expect(fd >= 0, "no socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and the last byte is left alone, so the path stays terminated even
    // when strncpy cuts it.
    std::strncpy(address.sun_path, kControlSocket, sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char c;
            // Reads byte by byte up to the newline. If the stream ends or fails first, what has
            // arrived so far is returned.
            while (::read(fd, &c, 1) == 1 && c != '\n') {
                answer += c;
            }
        }
    }
    ::close(fd);
    return answer;
}

namespace {

void controlUnplug() {
    const std::string serial = serialOf(6);
    expect(control("unplug USB6") == "ok", "unplug USB6 was not taken");
    // The "ok" alone is not enough: the device leaves the bus list on its own time, so the case
    // polls for up to 5 seconds before it tries to open.
    expect(waitForSerial(serial, false, 5000), "USB6 stayed on the bus");
    // Opened by serial number because USBn numbers come from the current list: with one reader
    // gone, those listed after it move down by one.
    OpenReader gone("USB", serial);
    expectCode(gone.result(), kNotConnected, "open the unplugged reader");
    expect(control("replug USB6") == "ok", "replug USB6 was not taken");
    expect(waitForSerial(serial, true, 5000), "USB6 did not come back");
    OpenReader back("USB", serial);
    expectCode(back.result(), kOk, "open after the replug");
    expect(serialNumber(back.reader()) == serial, "serial number after the replug");
}

void tool(const std::string& program) {
    ToolRun run = runProgram(program, {"list"}, 20);
    expect(run.status == 0 && run.output.find(serialOf(11)) != std::string::npos,
           "qkreader list: " + run.output);
    // The first run names the reader by its USBn number and the apdu run below by serial number,
    // so both ways of choosing one pass through the tool's options.
    run = runProgram(program, {"--port", portOf(serialOf(1)), "info"}, 20);
    expect(run.status == 0 && run.output.find("QKRP-EMU") != std::string::npos &&
               run.output.find(serialOf(1)) != std::string::npos,
           "qkreader info: " + run.output);
    run = runProgram(program,
                     {"--port", "USB", "--param", serialOf(2), "apdu", "--reset", kSelectDemoFile,
                      kReadDemoFile},
                     20);
    expect(run.status == 0 && run.output.find("9000") != std::string::npos,
           "qkreader apdu: " + run.output);
}

}  // namespace

// Pads to 11 digits, so serialOf(7) is QKEMU00000000007, 16 characters. The fixed width matters to
// the searches in program output: the text for reader 1 ends in 01 and cannot match inside the one
// for reader 11.
std::string serialOf(int reader) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "QKEMU%011d", reader);
    return serial;
}

void runProcessCases(const std::string& toolProgram) {
    runCase("enumeration through hidraw, 11 readers, the C list capped at 10", 30, enumeration);
    runCase("open USB, USBn and USB with a serial number", 60, openForms);
    runCase("RP handshake, and the fallback to DP", 60, generations);
    runCase("contact APDU with the 61xx follow-up, and the encrypted mode", 60,
            contactAndEncrypted);
    runCase("the 0x0483:0x514B interrupt model", 60, interruptModel);
    runCase("two readers at once, from two threads", 120, twoThreads);
    runCase("unplug and replug through the emulator's control channel", 30, controlUnplug);
    runCase("qkreader list / info / apdu on USB ports", 90, [&toolProgram] { tool(toolProgram); });
}

}  // namespace test
}  // namespace qk
