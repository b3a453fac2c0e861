#include "FirmwareWorker.h"

#include <exception>

namespace qkemu {

// The thread may enter run() before this constructor returns, which works because thread_ is the
// last member declared, after the mutex, queue and flag that run() uses.
FirmwareWorker::FirmwareWorker() : thread_([this] { run(); }) {}

FirmwareWorker::~FirmwareWorker() {
    stop();
}

void FirmwareWorker::post(Firmware& firmware, ReplySink& sink, Bytes bytes) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(Job{&firmware, &sink, std::move(bytes)});
    }
    wake_.notify_one();
}

bool FirmwareWorker::idle() {
    std::lock_guard<std::mutex> hold(mutex_);
    return jobs_.empty() && !busy_;
}

void FirmwareWorker::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FirmwareWorker::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        hold.unlock();
        try {
            job.firmware->receive(job.bytes, *job.sink);
        } catch (const std::exception&) {
            // A firmware that runs out of memory drops the command, as a
            // device that resets would; the endpoint keeps serving.
        }
        hold.lock();
        busy_ = false;
    }
}

}  // namespace qkemu
