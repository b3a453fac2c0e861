// Opens a reader through the exported classes, resets the contact card, sends
// one APDU and closes.
//   reader_demo_cpp [PORT [PARAM]]
//   PORT   USB (the first USB reader, the default), USBn, or COMn for a serial line
//   PARAM  a COM port's baud rate (default 115200), or a USB reader's serial number
// Works alike on both reader generations (RP and DP).
// The classes are for programs built with the library's own toolchain; the C
// interface is the one to use across compilers.
#include <cstdio>
#include <string>

#include <qkreader.h>
#include <qkreader/Reader.h>
#include <qkreader/ReaderContainer.h>

namespace {

int report(const char* step, int code) {
    if (code < 0) {
        std::fprintf(stderr, "%s failed: %d %s\n", step, code, qkGetErrEnglish(code));
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using qk::reader::Reader;
    using qk::reader::ReaderContainer;
    const std::string port = argc > 1 ? argv[1] : "USB";
    if (argc > 3 || port == "-h" || port == "--help") {
        std::fprintf(stderr,
                     "usage: reader_demo_cpp [PORT [PARAM]]\n"
                     "  PORT   USB (default), USBn or COMn\n"
                     "  PARAM  a COM port's baud rate (default 115200) or a USB serial number\n");
        return argc > 3 ? 2 : 0;
    }
    // The tool's default rate for a serial line.
    const bool serial = port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0;
    const std::string param = argc > 2 ? argv[2] : (serial ? "115200" : "");

    ReaderContainer* registry = ReaderContainer::getInstance();
    void* handle = nullptr;
    if (report("open", registry->openDevice(port, param, &handle)) < 0) {
        return 1;
    }
    // The registry owns the reader; it stays valid until the library unloads.
    Reader* reader = registry->find(handle);
    int status = 1;
    std::string atr;
    if (report("reset", reader->smartCardReset(0, atr)) >= 0) {
        std::printf("ATR: %s\n", atr.c_str());
        std::string response;
        // The extended exchange follows 61xx and 6Cxx answers, on both generations.
        if (report("apdu", reader->smartCardCommandExt(0, "00A40000023F00", response)) >= 0 &&
            response.size() >= 4) {
            std::printf("SW: %s\n", response.substr(response.size() - 4).c_str());
            status = 0;
        }
        reader->smartCardPowerDown(0);
    }
    report("close", registry->closeDevice(handle));
    return status;
}
