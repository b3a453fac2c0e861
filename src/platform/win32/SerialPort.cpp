#include "platform/SerialPort.h"
#include "platform/SerialRates.h"

#include <climits>
#include <new>
#include <string>

#include "platform/OpenReport.h"
#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace {

constexpr DWORD kQueueSize = 2048;
// A write is bounded by the line's own total write time-out; this margin on
// top only keeps a driver that ignores it from hanging the caller.
constexpr DWORD kWriteGraceMs = 1000;
constexpr DWORD kUnlimitedWriteWaitMs = 5000;
DWORD clampCount(size_t count) {
    return count > static_cast<size_t>(INT_MAX) ? static_cast<DWORD>(INT_MAX)
                                                : static_cast<DWORD>(count);
}

class Win32SerialPort final : public SerialPort {
  public:
    Win32SerialPort(win32::UniqueHandle line, win32::UniqueHandle event)
        : line_(std::move(line)), event_(std::move(event)) {}
    ~Win32SerialPort() override { close(); }
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    bool configureLine(int baud) override {
        if (!isSerialRate(baud)) {
            return false;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(line_.get(), &dcb)) {
            return false;
        }
        // Only the framing and the software flow control change; handshake
        // lines stay as the port's owner set them up.
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        return ::SetCommState(line_.get(), &dcb) != FALSE;
    }

    bool setTimeouts(const LineTimeouts& timeouts) override {
        COMMTIMEOUTS line{};
        line.ReadIntervalTimeout =
            static_cast<DWORD>(timeouts.interByteGapMs > 0 ? timeouts.interByteGapMs : 0);
        line.ReadTotalTimeoutMultiplier = 0;
        line.ReadTotalTimeoutConstant =
            static_cast<DWORD>(timeouts.readTotalMs > 0 ? timeouts.readTotalMs : 0);
        line.WriteTotalTimeoutMultiplier = 0;
        line.WriteTotalTimeoutConstant =
            static_cast<DWORD>(timeouts.writeTotalMs > 0 ? timeouts.writeTotalMs : 0);
        writeTotalMs_ = line.WriteTotalTimeoutConstant;
        return ::SetCommTimeouts(line_.get(), &line) != FALSE;
    }

    int read(unsigned char* data, size_t count, int waitMs) override {
        if (!line_.valid()) {
            return kFailed;
        }
        if (count == 0) {
            return 0;
        }
        DWORD got = 0;
        const IoEnd end = transfer(false, data, clampCount(count),
                                   waitMs > 0 ? static_cast<DWORD>(waitMs) : 0, got);
        if (end == IoEnd::kFailed) {
            return kFailed;
        }
        // Bytes that arrived before the wait ran out are handed over, not lost.
        if (end == IoEnd::kWaitExpired && got == 0) {
            return kWaitExpired;
        }
        return static_cast<int>(got);
    }

    int write(const unsigned char* data, size_t count) override {
        if (!line_.valid()) {
            return kFailed;
        }
        if (count == 0) {
            return 0;
        }
        const DWORD waitMs =
            writeTotalMs_ > 0 ? writeTotalMs_ + kWriteGraceMs : kUnlimitedWriteWaitMs;
        DWORD sent = 0;
        const IoEnd end =
            transfer(true, const_cast<unsigned char*>(data), clampCount(count), waitMs, sent);
        if (end == IoEnd::kFailed || (end == IoEnd::kWaitExpired && sent == 0)) {
            return kFailed;
        }
        return static_cast<int>(sent);
    }

    bool purge() override {
        return line_.valid() &&
               ::PurgeComm(line_.get(),
                           PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT) != FALSE;
    }

    bool close() override { return line_.close(); }

  private:
    enum class IoEnd { kDone, kWaitExpired, kFailed };

    // One overlapped read or write, waited for at most `waitMs`. A transfer
    // still pending then is cancelled, and its completion awaited, before
    // the buffer goes back to the caller: the driver must not write into it
    // afterwards.
    IoEnd transfer(bool writing, unsigned char* data, DWORD count, DWORD waitMs, DWORD& moved) {
        moved = 0;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        ::ResetEvent(event_.get());
        const BOOL started = writing ? ::WriteFile(line_.get(), data, count, nullptr, &overlapped)
                                     : ::ReadFile(line_.get(), data, count, nullptr, &overlapped);
        if (!started && ::GetLastError() != ERROR_IO_PENDING) {
            return IoEnd::kFailed;
        }
        IoEnd end = IoEnd::kDone;
        if (!started && ::WaitForSingleObject(event_.get(), waitMs) != WAIT_OBJECT_0) {
            ::CancelIo(line_.get());
            end = IoEnd::kWaitExpired;
        }
        if (!::GetOverlappedResult(line_.get(), &overlapped, &moved, TRUE)) {
            const DWORD error = ::GetLastError();
            // Windows ends a transfer that ran into the line's own time-out
            // with success and a short count; Wine reports a time-out error
            // with the count. Both mean the line time-out passed.
            if (error == ERROR_TIMEOUT || error == WAIT_TIMEOUT) {
                return end;
            }
            return error == ERROR_OPERATION_ABORTED ? IoEnd::kWaitExpired : IoEnd::kFailed;
        }
        return end;
    }

    win32::UniqueHandle line_;
    win32::UniqueHandle event_;
    DWORD writeTotalMs_ = 0;
};

}  // namespace

namespace {

// Why a port would not open, in the words a user can act on.
void noteOpenFailure(const std::string& path, DWORD error) {
    const char* meaning = "";
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            meaning = ": no such port";
            break;
        case ERROR_ACCESS_DENIED:
            meaning = ": access denied (another program has the port open)";
            break;
        case ERROR_SHARING_VIOLATION:
            meaning = ": busy, another program has the port";
            break;
        default:
            break;
    }
    note(path + ": error " + std::to_string(error) + meaning);
}

}  // namespace

std::unique_ptr<SerialPort> openSerialPort(const std::string& path) {
    std::wstring widePath;
    if (!win32::hostPathToWide(path, widePath)) {
        return nullptr;
    }
    // Not shared: the reader belongs to one program, and a second open of
    // the same port fails here instead of interleaving two conversations.
    win32::UniqueHandle line(::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!line.valid()) {
        noteOpenFailure(path, ::GetLastError());
        return nullptr;
    }
    // Manual reset, as an overlapped record's event has to be.
    win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) {
        return nullptr;
    }
    // Room for the largest frames in both directions; a driver that keeps
    // its own sizes works as well, so the answer is not checked.
    ::SetupComm(line.get(), kQueueSize, kQueueSize);
    std::unique_ptr<SerialPort> port(new (std::nothrow)
                                         Win32SerialPort(std::move(line), std::move(event)));
    if (port) {
        noteTransportOpened(path + ": opened");
    }
    return port;
}

}  // namespace platform
}  // namespace qk
