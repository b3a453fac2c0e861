#ifndef QKEMU_ENDPOINTS_FIRMWAREWORKER_H
#define QKEMU_ENDPOINTS_FIRMWAREWORKER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <qkemu/Firmware.h>

namespace qkemu {

// The endpoint's own thread on which the firmware consumes what the host
// wrote, one call at a time and in order. The host side only queues and
// returns, as it would with a real device busy on a command.
class FirmwareWorker {
  public:
    FirmwareWorker();
    ~FirmwareWorker();  // stop()
    FirmwareWorker(const FirmwareWorker&) = delete;
    FirmwareWorker& operator=(const FirmwareWorker&) = delete;

    // Queues bytes for `firmware`, whose answers go to `sink`. Both must
    // outlive the worker (or its stop()).
    void post(Firmware& firmware, ReplySink& sink, Bytes bytes);
    // True when no call runs and none is queued. Only the thread that posts
    // may rely on it staying so.
    bool idle();
    // Lets the current call finish, drops what is still queued and joins.
    void stop();

  private:
    struct Job {
        Firmware* firmware;
        ReplySink* sink;
        Bytes bytes;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool busy_ = false;  // a call is running
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qkemu

#endif
