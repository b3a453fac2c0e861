// Opens a reader through the exported classes, resets the contact card, sends
// one APDU and closes.
//   reader_demo_cpp [PORT [PARAM]]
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
    const std::string param = argc > 2 ? argv[2] : "";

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
