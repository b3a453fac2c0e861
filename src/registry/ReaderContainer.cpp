// The one registry of readers: opens a reader of the right generation, hands
// out its address as the handle, and finds open readers by handle. Readers
// stay allocated until unload, so a handle never names freed memory; a
// closed reader is opened again in place when its port is, so its handle may
// come back (as a file descriptor does) instead of the registry growing.

#include <qkreader/ReaderContainer.h>

#include <cctype>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <qkreader/ReaderDP.h>
#include <qkreader/ReaderRP.h>

#include "core/ReaderGeneration.h"
#include "core/ReaderReuse.h"
#include "platform/OpenReport.h"
#include "registry/EnvironmentTrace.h"
#include "registry/GenerationHints.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

// Everything the registry holds. Every reader ever opened stays in `all`, in
// order of registration; `byAddress` indexes the same readers by handle, so
// a lookup costs the same after any number of open and close cycles. Whether
// a reader is open is asked of the reader itself at each lookup.
class ReaderList {
  public:
    std::mutex lock;
    std::list<std::unique_ptr<Reader>> all;
    std::unordered_map<const void*, Reader*> byAddress;
    // Ports with an opening under way, and the signal that one has ended.
    std::set<std::string> opening;
    std::condition_variable openingEnded;
    // The generation each port (by portKey) held at its last successful
    // opening in this process.
    std::unordered_map<std::string, const protocol::Generation*> lastOpened;
};

// Created during static initialisation, before any host call can arrive;
// Garbo owns it and destroys it at unload.
ReaderContainer* ReaderContainer::m_instance = new ReaderContainer();
ReaderContainer::CGarbo ReaderContainer::Garbo;

ReaderContainer::CGarbo::~CGarbo() {
    delete ReaderContainer::m_instance;
    ReaderContainer::m_instance = nullptr;
}

ReaderContainer::ReaderContainer() : readers_(new ReaderList()) {}

ReaderContainer::~ReaderContainer() {
    // Destroying a reader releases its transport without talking to the
    // device, so unload never waits for a reader.
    delete readers_;
}

ReaderContainer* ReaderContainer::getInstance() {
    return m_instance;
}

namespace {

// The device did not identify as the generation asked, or nothing answered:
// the port may hold a reader of another generation. Any other failure (a
// rejected port text, a port that cannot be opened) would fail the same way
// for every generation.
bool worthTryingAnother(int result) {
    return result == util::kProtocolNotSupported || result == util::kNotConnected;
}

// Collects the report of one open on this thread, and ends it with the
// open's result on every way out. The report is a diagnosis only: when it
// cannot allocate, the open goes on without it.
class OpenReportScope {
  public:
    OpenReportScope(const std::string& port, const std::string& paras) {
        const int begun = util::codeOnOutOfMemory([&] {
            platform::begin(port, paras);
            return static_cast<int>(util::kOk);
        });
        if (begun != util::kOk) {
            platform::end(util::kOk);
        }
    }
    ~OpenReportScope() {
        const int ended = util::codeOnOutOfMemory([&] {
            platform::end(result);
            return static_cast<int>(util::kOk);
        });
        if (ended != util::kOk) {
            platform::end(util::kOk);
        }
    }
    OpenReportScope(const OpenReportScope&) = delete;
    OpenReportScope& operator=(const OpenReportScope&) = delete;

    int result = util::kPortInitFailed;
};

// How one generation's handshake ended. A port that opened and then stayed
// silent is most often a reader still waiting for a cardholder (a PIN entry
// or a swipe that its host gave up on), which ends with the reader's own
// time-out; say so rather than leave "not connected" unexplained.
// `second` is set for the second generation tried, whose silence the first
// attempt has explained already.
void noteHandshake(const char* generation, int result, bool second) {
    namespace report = platform;
    report::stage(generation);
    const bool silent = result == util::kNotConnected || result == util::kTimeout;
    if (report::transportOpened() && silent && second) {
        report::note(std::string("no answer to the ") + generation +
                     " identification either (result " + std::to_string(result) + ")");
    } else if (report::transportOpened() && silent) {
        report::note("the port opened but the reader did not answer (result " +
                     std::to_string(result) +
                     "): it may still be busy with a PIN entry or a swipe started earlier, "
                     "until its own time-out ends it, or the device is not one of these readers");
    } else {
        report::note("result " + std::to_string(result));
    }
}

// Port texts in either case name one port.
std::string portKey(std::string port) {
    for (char& c : port) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return port;
}

// One opening of a port at a time. Openings talk to devices for as long as
// their time-outs last, so they run outside the registry lock, where every
// lookup would wait for them; a second opening of the same port waits here
// instead, and then meets the port as the first left it, as if the two had
// run one after the other.
class PortClaim {
  public:
    PortClaim(ReaderList& list, std::string key) : list_(list), key_(std::move(key)) {
        std::unique_lock<std::mutex> hold(list_.lock);
        list_.openingEnded.wait(hold, [this] { return list_.opening.count(key_) == 0; });
        list_.opening.insert(key_);
    }
    ~PortClaim() {
        {
            std::lock_guard<std::mutex> hold(list_.lock);
            list_.opening.erase(key_);
        }
        list_.openingEnded.notify_all();
    }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

  private:
    ReaderList& list_;
    const std::string key_;
};

// A registered reader of class R for exactly this port and parameter text
// that is closed, or null. Whether a reader is open is asked outside the
// registry lock: a reader busy with a long wait would otherwise hold every
// lookup up with it.
template <class R>
R* closedReader(ReaderList& list, const std::string& port, const std::string& paras) {
    std::vector<R*> candidates;
    {
        std::lock_guard<std::mutex> hold(list.lock);
        for (const std::unique_ptr<Reader>& reader : list.all) {
            R* const same = dynamic_cast<R*>(reader.get());
            if (same != nullptr && core::madeFor(*same, port, paras)) {
                candidates.push_back(same);
            }
        }
    }
    for (R* const reader : candidates) {
        if (reader->isOpen() == 0) {
            return reader;
        }
    }
    return nullptr;
}

// One generation's attempt: a closed reader of that class for the same port
// is opened again in place of a new one, so that a host opening and closing
// a port over and over does not add a reader each time. A reused reader
// that fails stays registered, closed; a new one that fails is destroyed.
// The opened reader when it is new, and `reused` when it was registered.
template <class R>
std::unique_ptr<Reader> openGeneration(ReaderList& list, const std::string& port,
                                       const std::string& paras, int& result, Reader*& reused) {
    if (R* const closed = closedReader<R>(list, port, paras)) {
        R fresh(port, paras);
        core::takeNewSettings(*closed, fresh);
        result = closed->open();
        reused = result == util::kOk ? closed : nullptr;
        if (result != util::kOk && closed->isOpen() > 0) {
            // Some failures (a status the reader gave instead of its
            // identity) leave the line open. A new reader that fails lets
            // it go when destroyed; a reused one must too, or the other
            // generation's attempt and the next opening find the port held.
            closed->close();
        }
        return nullptr;
    }
    std::unique_ptr<Reader> reader = std::make_unique<R>(port, paras);
    result = reader->open();
    if (result != util::kOk) {
        reader.reset();
    }
    return reader;
}

using OpenAttempt = std::unique_ptr<Reader> (*)(ReaderList&, const std::string&, const std::string&,
                                                int&, Reader*&);

// Each generation with the reader class the registry makes for it: the one
// place that pairs the generation table with the classes.
struct ReaderClass {
    const protocol::Generation* generation;
    OpenAttempt open;
    // The class's open may answer a device status without a library code,
    // which comes back positive (the DP readers).
    bool positiveStatus;
};

const ReaderClass kReaderClasses[] = {
    {&protocol::kRp, &openGeneration<ReaderRP>, false},
    {&protocol::kDp, &openGeneration<ReaderDP>, true},
};

const ReaderClass& readerClassOf(const protocol::Generation& generation) {
    for (const ReaderClass& entry : kReaderClasses) {
        if (entry.generation->tag == generation.tag) {
            return entry;
        }
    }
    return kReaderClasses[0];
}

// One generation's attempt, with what the open report says of a failure.
// `second`: another generation was asked before.
std::unique_ptr<Reader> attempt(const protocol::Generation& generation, ReaderList& list,
                                const std::string& port, const std::string& paras, int& result,
                                Reader*& reused, bool second) {
    std::unique_ptr<Reader> reader =
        readerClassOf(generation).open(list, port, paras, result, reused);
    if (result != util::kOk) {
        noteHandshake(generation.name, result, second);
    }
    return reader;
}

// A device status without a library code comes back positive; for the
// caller any result but 0 must read as a failure, and every non-negative
// result reads as success.
int resultForCaller(const protocol::Generation& generation, int result) {
    return readerClassOf(generation).positiveStatus && result > util::kOk
               ? util::kReaderUnknownError
               : result;
}

// The usual order, that of the generation table (the newer generation
// first): each next generation is asked while the failure leaves room for it.
std::unique_ptr<Reader> openInUsualOrder(ReaderList& list, const std::string& port,
                                         const std::string& paras, int& result, Reader*& reused) {
    std::unique_ptr<Reader> reader;
    bool second = false;
    for (const protocol::Generation* generation : protocol::kGenerations) {
        if (second && !worthTryingAnother(result)) {
            break;
        }
        reader = attempt(*generation, list, port, paras, result, reused, second);
        result = resultForCaller(*generation, result);
        if (result == util::kOk) {
            break;
        }
        second = true;
    }
    return reader;
}

// A port that held a later generation's reader at its last opening most
// likely holds it still, and a probe of the generations before it there only
// waits out their time-outs: that generation is asked first. When it fails in
// any way the others are tried after all, in the usual order; should they
// fail too, the result is the one the usual order would give.
std::unique_ptr<Reader> openLastFirst(const protocol::Generation& last, ReaderList& list,
                                      const std::string& port, const std::string& paras,
                                      int& result, Reader*& reused) {
    std::unique_ptr<Reader> reader = attempt(last, list, port, paras, result, reused, false);
    if (result == util::kOk) {
        return reader;
    }
    const int lastResult = resultForCaller(last, result);
    for (const protocol::Generation* generation : protocol::kGenerations) {
        if (generation->tag == last.tag) {
            continue;
        }
        reader = attempt(*generation, list, port, paras, result, reused, true);
        if (result == util::kOk) {
            return reader;
        }
    }
    if (worthTryingAnother(result)) {
        result = lastResult;
    }
    return reader;
}

// The generation a port held at its last opening in this process; false
// when it has not opened here yet.
bool lastOpened(ReaderList& list, const std::string& key, const protocol::Generation*& last) {
    std::lock_guard<std::mutex> hold(list.lock);
    const auto entry = list.lastOpened.find(key);
    if (entry == list.lastOpened.end()) {
        return false;
    }
    last = entry->second;
    return true;
}

// The generation to ask first at this opening: the one the port held at its
// last opening in this process, else the one another process found on the
// same device; null for the usual order.
const protocol::Generation* askedFirst(ReaderList& list, const std::string& key,
                                       const std::string& device) {
    const protocol::Generation* last = nullptr;
    if (!lastOpened(list, key, last) && !device.empty()) {
        last = registry::recallGeneration(device);
    }
    return last != nullptr && last->tag != protocol::kGenerations[0]->tag ? last : nullptr;
}

// Remembers what the port held, for this process and, where the device is
// known, for the next ones; the file is rewritten only when what was found
// is not what this opening asked first.
void rememberGeneration(ReaderList& list, const std::string& key, const std::string& device,
                        const protocol::Generation* first, const Reader& opened) {
    const protocol::Generation* const generation = core::generationOf(opened);
    {
        std::lock_guard<std::mutex> hold(list.lock);
        list.lastOpened[key] = generation;
    }
    const bool usual = generation == nullptr || generation->tag == protocol::kGenerations[0]->tag;
    const protocol::Generation* const hint = usual ? nullptr : generation;
    if (!device.empty() && hint != first) {
        registry::keepGeneration(device, hint);
    }
}

}  // namespace

int ReaderContainer::openDevice(std::string port, std::string paras, void** handle) {
    // Without a place for the handle an opened reader could never be
    // reached or closed again.
    if (handle == nullptr) {
        return util::kBadParameter;
    }
    // A port not yet opened in this process may hold a device another
    // process found: it is looked up before the report begins, since the
    // open's own resolution of the port notes what it finds. Without it
    // (out of memory) the opening goes on in the usual order.
    std::string device;
    const int named = util::codeOnOutOfMemory([&] {
        const protocol::Generation* ignored = nullptr;
        if (!lastOpened(*readers_, portKey(port), ignored)) {
            device = registry::serialDeviceOf(port, paras);
        }
        return static_cast<int>(util::kOk);
    });
    if (named != util::kOk) {
        device.clear();
    }
    // The report is a diagnosis only: a failed allocation in it ends with
    // the open's own -1.
    OpenReportScope report(port, paras);
    registry::applyEnvironmentTrace();
    report.result = util::codeOnOutOfMemory([&] {
        const std::string key = portKey(port);
        const PortClaim claim(*readers_, key);
        int result = util::kOk;
        Reader* reused = nullptr;
        const protocol::Generation* const first = askedFirst(*readers_, key, device);
        std::unique_ptr<Reader> reader =
            first != nullptr ? openLastFirst(*first, *readers_, port, paras, result, reused)
                             : openInUsualOrder(*readers_, port, paras, result, reused);
        if (reused != nullptr) {
            rememberGeneration(*readers_, key, device, first, *reused);
            // Still registered: its handle, the one it had, names it open again.
            *handle = reused;
            return static_cast<int>(util::kOk);
        }
        if (reader == nullptr) {
            return result;
        }
        Reader* const opened = reader.get();
        rememberGeneration(*readers_, key, device, first, *opened);
        {
            std::lock_guard<std::mutex> hold(readers_->lock);
            add(reader.release());
        }
        *handle = opened;
        return static_cast<int>(util::kOk);
    });
    return report.result;
}

void ReaderContainer::add(Reader* reader) {
    // Takes ownership at once, so that a failure below cannot leak it.
    std::unique_ptr<Reader> owned(reader);
    readers_->all.push_back(std::move(owned));
    try {
        readers_->byAddress.emplace(static_cast<const void*>(reader), reader);
    } catch (...) {
        readers_->all.pop_back();
        throw;
    }
}

Reader* ReaderContainer::find(void* handle) {
    std::lock_guard<std::mutex> hold(readers_->lock);
    const auto entry = readers_->byAddress.find(handle);
    if (entry == readers_->byAddress.end()) {
        return nullptr;
    }
    // Lock order registry, then reader: isOpen takes the reader's lock.
    Reader* const reader = entry->second;
    return reader->isOpen() > 0 ? reader : nullptr;
}

int ReaderContainer::closeDevice(void* handle) {
    Reader* const reader = find(handle);
    if (reader == nullptr) {
        return util::kNotConnected;
    }
    // Closing talks to the transport under the reader's lock only, so other
    // readers' lookups are not held up meanwhile. The reader stays registered.
    return reader->close();
}

}  // namespace reader
}  // namespace qk
