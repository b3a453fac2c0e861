#ifndef QKEMU_ENDPOINTS_PTYENDPOINT_H
#define QKEMU_ENDPOINTS_PTYENDPOINT_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <qkemu/Firmware.h>

#include "FirmwareWorker.h"
#include "OutputQueue.h"
#include "PortClaim.h"
#include "UniqueFd.h"

namespace qkemu {

// The reader on a serial line: a pseudo-terminal whose slave the host opens
// as its COM port. One thread moves bytes between the pty master and the
// firmware. While the device has nothing queued and no command under way,
// that thread runs the firmware itself and writes its answer at once; else the
// command goes to the worker behind the one before it, and its answer through
// the queue. (A late piece sent by a firmware call that then goes on to block
// would wait for the call to end; the firmwares send when they are done.)
class PtyEndpoint : public ReplySink {
  public:
    explicit PtyEndpoint(std::unique_ptr<Firmware> firmware);
    ~PtyEndpoint() override;  // stop()
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    // Opens the pty and publishes <dir>/com<port>; false on failure, with
    // the reason in error(), or errno EBUSY when another emulator serves that
    // port. A directory someone else may write to and the emulator does not
    // own is refused.
    bool start(const std::string& dir, int portNumber);
    const std::string& error() const { return error_; }
    // Ends serving: the master closes (the slave hangs up) and the link goes.
    void stop();
    const std::string& linkPath() const { return linkPath_; }
    const std::string& slavePath() const { return slavePath_; }
    // True once the device went away with a disconnect fault.
    bool hungUp() const { return hungUp_; }

    void send(const Bytes& bytes, int delayMs) override;
    void disconnect() override;

  private:
    void serve();
    bool writeSome(Bytes& pending);
    void answerHere(const Bytes& bytes);

    std::unique_ptr<Firmware> firmware_;
    OutputQueue output_;
    Bytes pending_;  // the piece being written; serving thread only
    FirmwareWorker worker_;
    PortClaim claim_;  // held from the link's making to its removal
    UniqueFd master_;
    UniqueFd wakeRead_, wakeWrite_;
    UniqueFd hostWatch_;  // inotify: opens of the slave, so a new host is seen at once
    std::string linkPath_, slavePath_;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::thread io_;
};

}  // namespace qkemu

#endif
