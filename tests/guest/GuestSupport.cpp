/*
 * Runs test cases under a watchdog thread and supplies what they lean on: child processes, sysfs
 * lookups of hidraw devices, and handles that clean up after themselves. Helpers report trouble by
 * throwing Failure through expect; runCase turns that into a FAIL line and a count, so the next
 * case still runs, while a hang ends the whole run from the watchdog. There is one slot for the
 * running case, so runCase calls must not overlap. Where both mutexes are held, watchMutex is
 * taken before printMutex.
 */
#include "GuestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <qkreader/ReaderContainer.h>

namespace qk {
namespace test {

namespace {

// Held while a verdict is printed, so that the counters and the line that reports them change
// together.
std::mutex printMutex;
int passed = 0;
int failed = 0;
// Filled under watchMutex; a set, so a node seen after several cases is listed once.
std::set<std::string> nodesUsed;

// The running case and when it is overdue; watched by one thread.
std::mutex watchMutex;
std::string currentCase;
// On the nowMs clock; 0 means no case is running, which keeps the watchdog quiet between cases.
long long overdueAt = 0;
std::atomic<bool> watching{false};

// Polls every 200 ms, so a hang is reported up to about that much after its limit. Both mutexes
// stay held until the process ends, so a case that finishes at the last moment cannot print a
// second verdict.
void watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> hold(watchMutex);
        if (overdueAt != 0 && nowMs() > overdueAt) {
            std::lock_guard<std::mutex> print(printMutex);
            std::printf("FAIL %s: still running at its time limit (hung)\n", currentCase.c_str());
            ++failed;
            printNodesUsed();
            std::printf("%d passed, %d failed\n", passed, failed);
            // The stuck thread cannot be joined or unwound, so the process ends without
            // destructors; _exit does not flush stdio either, hence the fflush before it.
            std::fflush(stdout);
            ::_exit(1);
        }
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The "=" is part of the comparison, so a key does not match a longer one that starts alike. For
// HID_UNIQ, nine characters are compared and the value starts at index 9. A missing key gives an
// empty string.
std::string ueventField(const std::string& uevent, const std::string& key) {
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

}  // namespace

void expect(bool ok, const std::string& what) {
    if (!ok) {
        throw Failure{what};
    }
}

void expectCode(int got, int wanted, const std::string& what) {
    if (got != wanted) {
        throw Failure{what + ": got " + std::to_string(got) + ", wanted " + std::to_string(wanted)};
    }
}

void runCase(const std::string& name, int limitSeconds, const std::function<void()>& body) {
    // The exchange lets only the first case start the watchdog, which is detached because its loop
    // never returns.
    if (!watching.exchange(true)) {
        std::thread(watch).detach();
    }
    {
        // Released before the body starts; held any longer, it would shut the watchdog out for the
        // whole case.
        std::lock_guard<std::mutex> hold(watchMutex);
        currentCase = name;
        overdueAt = nowMs() + limitSeconds * 1000LL;
    }
    const long long start = nowMs();
    std::string problem;
    try {
        body();
    } catch (const Failure& failure) {
        problem = failure.what;
    } catch (const std::exception& error) {
        problem = std::string("exception: ") + error.what();
    }
    {
        // Disarms the watchdog first, so the bookkeeping below does not count against the case's
        // limit.
        std::lock_guard<std::mutex> hold(watchMutex);
        overdueAt = 0;
    }
    // Takes watchMutex, so it must come before printMutex is locked: the opposite order to watch()
    // could deadlock.
    noteNodes();
    std::lock_guard<std::mutex> print(printMutex);
    if (problem.empty()) {
        ++passed;
        std::printf("PASS %s (%lld ms)\n", name.c_str(), nowMs() - start);
    } else {
        ++failed;
        std::printf("FAIL %s: %s\n", name.c_str(), problem.c_str());
    }
    std::fflush(stdout);
}

int finish() {
    std::lock_guard<std::mutex> print(printMutex);
    printNodesUsed();
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

EmulatorProcess::EmulatorProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& log) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change or go away before the
    // exec. Everything is built before the fork because, once the watchdog thread exists, the
    // child may make only async-signal-safe calls.
    for (std::string& arg : all) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Appending keeps the output of earlier processes that used the same log.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

EmulatorProcess::~EmulatorProcess() {
    stop();
}

void EmulatorProcess::stop() {
    // Makes a second stop() harmless, and matters after a failed fork too: kill with -1 would
    // signal every process this one may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Allows 50 waits of 100 ms, about 5 s, for an orderly exit before SIGKILL. The waitpid also
    // reaps the child.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// The status stays -1 if the pipe cannot be made, the program dies by a signal or it is killed at
// the limit; 127 also stands for a failed exec.
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   int limitSeconds) {
    ToolRun run;
    int out[2];
    if (::pipe(out) != 0) {
        return run;
    }
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    const long long deadline = nowMs() + limitSeconds * 1000LL;
    int status = 0;
    bool done = false;
    while (!done) {
        char buffer[4096];
        ssize_t got;
        // Emptied on each pass, since a child that fills the pipe would block and never exit. The
        // read end is non-blocking, so an empty pipe ends this loop and the exit and deadline
        // checks get their turn.
        while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
            run.output.append(buffer, static_cast<size_t>(got));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
        } else if (nowMs() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.output += "\n(killed: still running at its time limit)";
            ::close(out[0]);
            return run;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Picks up what the child wrote between the last read and its exit.
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> hidrawNodes() {
    std::vector<std::string> nodes;
    DIR* const dir = ::opendir("/sys/class/hidraw");
    if (dir == nullptr) {
        return nodes;
    }
    // Sorted as text, so hidraw10 comes before hidraw2.
    std::set<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "hidraw", 6) == 0) {
            names.insert(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        // A device that leaves after the directory walk reads as empty text, and its entry then
        // has empty fields.
        const std::string uevent = readFile("/sys/class/hidraw/" + name + "/device/uevent");
        nodes.push_back("/dev/" + name + " (" + ueventField(uevent, "HID_ID") + ", " +
                        ueventField(uevent, "HID_NAME") + ", " + ueventField(uevent, "HID_UNIQ") +
                        ")");
    }
    return nodes;
}

namespace {

// Whether a hidraw device with this serial number is on the bus, read from
// sysfs. The waits below run while devices come and go by the dozen, which
// is where hidapi's enumeration has been seen to crash (reading the uevent
// of a device removed mid-walk); the library's own enumeration is what the
// cases test, not what they wait with.
bool serialOnBus(const std::string& serial) {
    const std::string wanted = "HID_UNIQ=" + serial;
    DIR* const dir = ::opendir("/sys/class/hidraw");
    if (dir == nullptr) {
        return false;
    }
    bool seen = false;
    while (const dirent* const entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream uevent(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
        std::string line;
        while (!seen && std::getline(uevent, line)) {
            // The whole line must match, so a serial number that merely begins another does not
            // count.
            seen = line == wanted;
        }
    }
    ::closedir(dir);
    return seen;
}

}  // namespace

bool waitForSerial(const std::string& serial, bool present, int ms) {
    const long long deadline = nowMs() + ms;
    for (;;) {
        // Checked before the deadline, so even a limit of 0 ms gets one look.
        if (serialOnBus(serial) == present) {
            return true;
        }
        if (nowMs() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string portOf(const std::string& serial) {
    // The number holds only as long as the list does: a reader that comes or goes can shift the
    // others.
    const auto listed = qk::reader::Reader::getUsbDevicesList();
    for (size_t i = 0; i < listed.size(); ++i) {
        if (narrow(listed[i]) == serial) {
            return "USB" + std::to_string(i + 1);
        }
    }
    return "USB0";
}

// Called by runCase after the body, so it sees the nodes still present then.
void noteNodes() {
    for (const std::string& node : hidrawNodes()) {
        std::lock_guard<std::mutex> hold(watchMutex);
        nodesUsed.insert(node);
    }
}

// Takes no lock itself: the watchdog calls it with both mutexes held, and locking either again
// would deadlock.
void printNodesUsed() {
    std::printf("hidraw nodes used:\n");
    for (const std::string& node : nodesUsed) {
        std::printf("  %s\n", node.c_str());
    }
}

OpenReader::OpenReader(const std::string& port, const std::string& paras) {
    result_ = qk::reader::ReaderContainer::getInstance()->openDevice(port, paras, &handle_);
    if (result_ != 0) {
        // Keeps close() from handing the container a handle from a failed open.
        handle_ = nullptr;
    }
}

OpenReader::~OpenReader() {
    close();
}

qk::reader::Reader& OpenReader::reader() {
    expect(handle_ != nullptr, "the reader is not open");
    return *static_cast<qk::reader::Reader*>(handle_);
}

void OpenReader::close() {
    if (handle_ != nullptr) {
        qk::reader::ReaderContainer::getInstance()->closeDevice(handle_);
        handle_ = nullptr;
    }
}

OwnReader::OwnReader(const std::string& serial, qkemu::UhidShape shape, int swipeAfterMs,
                     uint16_t productId, qkemu::KernelHid how)
    : emulator_(qkemu::Generation::kRP) {
    // The state is filled in before serving starts, so the host's first requests already meet the
    // demo cards and this serial number.
    qkemu::loadDemoCards(emulator_.state());
    emulator_.state().serialNumber = serial;
    emulator_.state().swipe->afterMs = swipeAfterMs;
    qkemu::UsbIdentity identity = qkemu::defaultIdentity(qkemu::Generation::kRP);
    // Widens character by character, which suits ASCII serial numbers only. The USB identity and
    // the emulator state must carry the same one, as cases compare what the reader answers with
    // what they looked it up by.
    identity.serial = std::u16string(serial.begin(), serial.end());
    if (productId != 0x6E21) {
        identity.vendorId = 0x0483;
        identity.productId = productId;
    }
    std::string error;
    const bool served = emulator_.serveKernelHid(how, identity, shape, error);
    expect(served, "serving as a kernel device: " + error);
    // A uhid device is not waited for here; its case polls for the node through hidrawOf.
    expect(how == qkemu::KernelHid::kUhid || waitForSerial(serial, true, 5000),
           serial + " did not appear");
}

std::string hex(const std::vector<unsigned char>& data) {
    std::string text;
    char pair[3];
    for (const unsigned char byte : data) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// Takes digits in pairs, so "00A4" gives 00 and A4; an odd last digit is dropped. Text that is not
// hex makes stoi throw, which fails the case in runCase.
std::vector<unsigned char> bytes(const std::string& hexText) {
    std::vector<unsigned char> data;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2) {
        data.push_back(static_cast<unsigned char>(std::stoi(hexText.substr(i, 2), nullptr, 16)));
    }
    return data;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// Only differences between two readings mean anything; changes to the wall clock do not disturb
// the deadlines.
long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace test
}  // namespace qk
