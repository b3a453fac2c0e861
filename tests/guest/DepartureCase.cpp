// Readers leaving and coming back while others look for readers: the
// emulator process's 11 readers are unplugged and replugged through its
// control channel, again and again, while a child process enumerates on two
// threads and opens readers. The child runs apart so that a crash is counted
// as this case's failure rather than ending the whole run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <qkreader/ReaderContainer.h>

#include "GuestCases.h"
#include "GuestSupport.h"

namespace qk {
namespace test {

namespace {

constexpr int kOk = 0;
constexpr int kPortInitFailed = -1;
constexpr int kEnumerationsPerThread = 100;
constexpr int kOpenEvery = 10;
constexpr int kChildLimitMs = 150000;

// Two readers that stay, one per enumerating thread, so that no two threads
// ever talk to one device at the same time.
const std::string kStaying[2] = {"QKEMUSTAY0000001", "QKEMUSTAY0000002"};
// The leaving readers each thread also tries to open; 2 (DP) and 3 (the
// interrupt model) are left out, they open through slower paths.
const std::vector<int> kTriedByThread[2] = {{1, 4, 5, 6}, {7, 8, 9, 10, 11}};

// What one enumerating thread saw.
struct Tally {
    int enumerations = 0;
    int wrongSerials = 0;   // a serial number no reader has, or one listed twice
    int stayingMissed = 0;  // a list without a reader that never left
    int metDeparture = 0;   // lists that lacked some leaving reader
    int stayingOpens = 0;
    int stayingOpenFailures = 0;
    int leavingOpens = 0;
    int leavingInitFailures = 0;  // -1 from opening a reader while others leave
    std::string firstProblem;

    void problem(const std::string& what) {
        if (firstProblem.empty()) {
            firstProblem = what;
        }
    }
};

std::string serialOfOpen(void* handle) {
    std::string serial;
    if (static_cast<qk::reader::Reader*>(handle)->getSerialNumber(serial) < 0) {
        serial.clear();
    }
    return serial;
}

// Opens `serial` (port USB plus the serial number), checks whom it opened,
// closes it; the open's result.
int openAndCheck(const std::string& serial, Tally& tally) {
    void* handle = nullptr;
    qk::reader::ReaderContainer* const registry = qk::reader::ReaderContainer::getInstance();
    const int rc = registry->openDevice("USB", serial, &handle);
    if (rc == kOk) {
        const std::string got = serialOfOpen(handle);
        // Empty: the reader left right after the open, which is no mix-up.
        if (!got.empty() && got != serial) {
            ++tally.wrongSerials;
            tally.problem("open " + serial + " reached " + got);
        }
        registry->closeDevice(handle);
    }
    return rc;
}

void enumerate(int thread, Tally& tally) {
    std::set<std::string> known(std::begin(kStaying), std::end(kStaying));
    for (int n = 1; n <= kEmulatedReaders; ++n) {
        known.insert(serialOf(n));
    }
    for (int i = 0; i < kEnumerationsPerThread; ++i) {
        std::set<std::string> seen;
        for (const std::wstring& listed : qk::reader::Reader::getUsbDevicesList()) {
            const std::string serial = narrow(listed);
            if (known.count(serial) == 0 || !seen.insert(serial).second) {
                ++tally.wrongSerials;
                tally.problem("listed " + serial);
            }
        }
        ++tally.enumerations;
        for (const std::string& staying : kStaying) {
            if (seen.count(staying) == 0) {
                ++tally.stayingMissed;
                tally.problem("a list without " + staying);
            }
        }
        if (seen.size() < known.size()) {
            ++tally.metDeparture;
        }
        // Each open walks the readers too; every few enumerations, so that
        // the case stays short under software emulation.
        if (i % kOpenEvery == 0) {
            ++tally.stayingOpens;
            const int staying = openAndCheck(kStaying[thread], tally);
            if (staying != kOk) {
                ++tally.stayingOpenFailures;
                tally.problem("open " + kStaying[thread] + " gave " + std::to_string(staying));
            }
        }
        if (i % kOpenEvery == kOpenEvery / 2) {
            const std::vector<int>& tried = kTriedByThread[thread];
            const size_t which = static_cast<size_t>(i / kOpenEvery) % tried.size();
            ++tally.leavingOpens;
            if (openAndCheck(serialOf(tried[which]), tally) == kPortInitFailed) {
                ++tally.leavingInitFailures;
                tally.problem("an open while readers leave gave -1");
            }
        }
    }
}

// The child: two enumerating threads; their tallies down the pipe as one line.
[[noreturn]] void runChild(int out) {
    Tally tallies[2];
    std::thread first(enumerate, 0, std::ref(tallies[0]));
    std::thread second(enumerate, 1, std::ref(tallies[1]));
    first.join();
    second.join();
    Tally all;
    for (const Tally& t : tallies) {
        all.enumerations += t.enumerations;
        all.wrongSerials += t.wrongSerials;
        all.stayingMissed += t.stayingMissed;
        all.metDeparture += t.metDeparture;
        all.stayingOpens += t.stayingOpens;
        all.stayingOpenFailures += t.stayingOpenFailures;
        all.leavingOpens += t.leavingOpens;
        all.leavingInitFailures += t.leavingInitFailures;
        all.problem(t.firstProblem);
    }
    char line[512];
    const int length = std::snprintf(
        line, sizeof line, "%d %d %d %d %d %d %d %d %s\n", all.enumerations, all.wrongSerials,
        all.stayingMissed, all.metDeparture, all.stayingOpens, all.stayingOpenFailures,
        all.leavingOpens, all.leavingInitFailures, all.firstProblem.c_str());
    (void)!::write(out, line, static_cast<size_t>(length));
    ::_exit(0);
}

// The 11 readers of the emulator process leave and come back one after the
// other, each coming back while the next leaves, until `done` says stop
// after a whole round; then all are back on the bus.
int churn(const std::function<bool()>& done) {
    int rounds = 0;
    do {
        for (int n = 1; n <= kEmulatedReaders; ++n) {
            const std::string port = "USB" + std::to_string(n);
            expect(control("unplug " + port) == "ok", "unplug " + port);
            expect(waitForSerial(serialOf(n), false, 10000), serialOf(n) + " stayed");
            expect(control("replug " + port) == "ok", "replug " + port);
        }
        ++rounds;
    } while (!done());
    for (int n = 1; n <= kEmulatedReaders; ++n) {
        expect(waitForSerial(serialOf(n), true, 10000), serialOf(n) + " did not come back");
    }
    return rounds;
}

// Ends the child on every way out of the case.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // True once the child has ended; its wait status in `status`.
    bool ended(int& status) {
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ <= 0;
    }

  private:
    pid_t pid_;
};

void departures() {
    const std::unique_ptr<OwnReader> staying[2] = {
        std::make_unique<OwnReader>(kStaying[0], qkemu::UhidShape::kReader),
        std::make_unique<OwnReader>(kStaying[1], qkemu::UhidShape::kReader)};
    int pipe[2];
    expect(::pipe(pipe) == 0, "no pipe");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    expect(pid >= 0, "fork failed");
    if (pid == 0) {
        ::close(pipe[0]);
        runChild(pipe[1]);
    }
    ::close(pipe[1]);
    Child child(pid);
    const long long start = nowMs();
    int status = 0;
    // The readers leave and return for as long as the child looks for them.
    const int rounds = churn([&child, &status, start] {
        expect(nowMs() - start < kChildLimitMs, "the enumerating process is still running");
        return child.ended(status);
    });
    std::string line;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
        line.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe[0]);
    expect(!WIFSIGNALED(status),
           "the enumerating process crashed with signal " + std::to_string(WTERMSIG(status)));
    Tally all;
    char problem[512] = "";
    const int fields =
        std::sscanf(line.c_str(), "%d %d %d %d %d %d %d %d %511[^\n]", &all.enumerations,
                    &all.wrongSerials, &all.stayingMissed, &all.metDeparture, &all.stayingOpens,
                    &all.stayingOpenFailures, &all.leavingOpens, &all.leavingInitFailures, problem);
    expect(WIFEXITED(status) && WEXITSTATUS(status) == 0 && fields >= 8,
           "the enumerating process gave no tally: '" + line + "'");
    std::printf(
        "  %d enumerations while the 11 readers left and came back one by one, %d rounds; "
        "%d lists lacked a leaving reader\n",
        all.enumerations, rounds, all.metDeparture);
    std::printf(
        "  0 crashes, %d wrong serial numbers, %d of %d opens of a staying reader "
        "failed, %d of %d opens of a leaving reader gave -1\n",
        all.wrongSerials, all.stayingOpenFailures, all.stayingOpens, all.leavingInitFailures,
        all.leavingOpens);
    expect(all.enumerations == 2 * kEnumerationsPerThread, "enumerations missing");
    expect(all.wrongSerials == 0 && all.stayingMissed == 0 && all.stayingOpenFailures == 0 &&
               all.leavingInitFailures == 0,
           std::string("first problem: ") + problem);
    expect(all.metDeparture > 0, "no enumeration met a reader away");
    // The cases after this one find every reader back on the bus.
    for (int n = 1; n <= kEmulatedReaders; ++n) {
        expect(portOf(serialOf(n)) != "USB0", serialOf(n) + " is not back");
    }
}

}  // namespace

void runDepartureCase() {
    runCase(
        "200 enumerations on two threads while 11 readers leave and come back: 0 crashes, "
        "0 wrong serial numbers, every open of a present reader succeeds",
        200, departures);
}

}  // namespace test
}  // namespace qk
