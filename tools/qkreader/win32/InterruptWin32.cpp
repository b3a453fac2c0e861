// Ctrl-C on a Windows console: the console runs the handler on a thread of
// its own, so the handler may write and end the process itself; the wait
// loops see the flag as on POSIX.

#include "Interrupt.h"

#include <windows.h>

#include <vector>

namespace qktool {

namespace {

volatile LONG gInterrupted = 0;
volatile LONG gExitAtOnce = 0;
std::vector<char> gFarewell;   // standard error
std::vector<char> gJsonError;  // standard output

void writeAll(DWORD which, const char* data, size_t size) {
    const HANDLE handle = ::GetStdHandle(which);
    while (size > 0 && handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!::WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) ||
            written == 0) {
            return;
        }
        data += written;
        size -= written;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    ::InterlockedExchange(&gInterrupted, 1);
    if (gExitAtOnce == 0) {
        return TRUE;
    }
    // The countdown's status line: back to its start and erased where the
    // console understands the erase sequence, else only back to its start.
    DWORD mode = 0;
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (::GetConsoleMode(err, &mode)) {
        static const char kClearLine[] = "\r\033[K";
        const bool vt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        writeAll(STD_ERROR_HANDLE, kClearLine, vt ? sizeof kClearLine - 1 : 1);
    }
    writeAll(STD_ERROR_HANDLE, gFarewell.data(), gFarewell.size());
    writeAll(STD_OUTPUT_HANDLE, gJsonError.data(), gJsonError.size());
    ::ExitProcess(kExitInterrupted);
    return TRUE;
}

}  // namespace

// No busy mark on Windows: the mark's place is a POSIX user's runtime directory.
InterruptWatch::InterruptWatch(Mode mode, const std::string& farewell, const std::string& jsonError,
                               const BusyMark&) {
    gFarewell.assign(farewell.begin(), farewell.end());
    gJsonError.assign(jsonError.begin(), jsonError.end());
    ::InterlockedExchange(&gInterrupted, 0);
    ::InterlockedExchange(&gExitAtOnce, mode == Mode::kExitAtOnce ? 1 : 0);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    ::InterlockedExchange(&gExitAtOnce, 0);
}

bool InterruptWatch::interrupted() {
    return gInterrupted != 0;
}

void InterruptWatch::pause(int ms) {
    constexpr int kSliceMs = 20;
    for (int slept = 0; slept < ms && gInterrupted == 0; slept += kSliceMs) {
        ::Sleep(static_cast<DWORD>(ms - slept < kSliceMs ? ms - slept : kSliceMs));
    }
}

}  // namespace qktool
