/*
 * Checks the platform layer against the real system: port aliases on disk, locks contested by
 * objects, threads and a forked process, text conversion under chosen locales, and the loading of
 * a shared library. The lock tests each begin with a PrivateLockDir, which decides where
 * NamedLock::directory() lies; it has to be declared before the locks, and is then destroyed after
 * them. The port tests and the host encoding tests likewise set an environment variable through
 * ScopedEnv before the calls that depend on it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Charset.h"
#include "platform/DynamicLibrary.h"
#include "platform/NamedLock.h"
#include "platform/PortNames.h"
#include "platform/WideText.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

using namespace platform;
namespace {

using test::PrivateLockDir;
using test::ScopedEnv;
using test::TempDir;

TEST(PortNames, AliasInThePortDirectoryElseTheSystemPort) {
    TempDir dir;
    const ScopedEnv env("QK_PORT_DIR", dir.path());
    std::ofstream(dir.path() + "/com3").put('x');
    EXPECT_EQ(comPortPath(3), dir.path() + "/com3");
    // COM numbers count from 1 and ttyS from 0, hence 4 gives ttyS3 and 12 gives ttyS11. The com3
    // above is a plain file, so an alias counts by being there, not by being a device.
    EXPECT_EQ(comPortPath(4), "/dev/ttyS3");
    EXPECT_EQ(comPortPath(12), "/dev/ttyS11");
    // A dangling alias still names the alias: its device is gone, not elsewhere.
    ASSERT_EQ(::symlink("/nonexistent/qk", (dir.path() + "/com5").c_str()), 0);
    EXPECT_EQ(comPortPath(5), dir.path() + "/com5");
}

TEST(PortNames, DefaultDirectory) {
    const ScopedEnv env("QK_PORT_DIR", "");
    const std::string path = comPortPath(250);
    struct stat info {};
    // The answer depends on the machine, so the test looks first. It uses lstat because a dangling
    // alias counts as well.
    const bool aliased = ::lstat("/dev/qkreader/com250", &info) == 0;
    EXPECT_EQ(path, aliased ? "/dev/qkreader/com250" : "/dev/ttyS249");
}

TEST(NamedLock, ExcludesAnotherObjectOfTheSameNameInOneProcess) {
    const PrivateLockDir locks;
    NamedLock first("qk.reader.usb1");
    NamedLock second("qk.reader.usb1");
    NamedLock other("qk.reader.usb2");
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(first.acquire(0));
    // Exclusion must hold between two objects of one process, which POSIX record locks, owned by
    // the process as a whole, would not give.
    EXPECT_FALSE(second.acquire(20));
    EXPECT_TRUE(other.acquire(0)) << "different names do not meet";
    first.release();
    EXPECT_TRUE(second.acquire(0));
}

int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        // F_GETFD fails on a number that is not open. Probing opens nothing itself, so it does not
        // disturb the count; comparing two counts cancels the descriptors the process already had.
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

TEST(NamedLock, HoldsNoDescriptorWhileIdle) {
    // Closed readers stay registered for the life of the process; their
    // locks must not pin a descriptor each.
    const PrivateLockDir locks;
    const int before = openDescriptors();
    std::vector<std::unique_ptr<NamedLock>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<NamedLock>("qk.reader.usb1"));
        // All fifty share one name, so each must be released before the next can claim it.
        ASSERT_TRUE(idle.back()->acquire(0));
        idle.back()->release();
    }
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_TRUE(idle.front()->acquire(0));
    EXPECT_EQ(openDescriptors(), before + 1);
    idle.front()->release();
}

TEST(NamedLock, WaiterGetsTheLockWhenReleased) {
    const PrivateLockDir locks;
    NamedLock holder("qk.reader.usb");
    NamedLock waiter("qk.reader.usb");
    ASSERT_TRUE(holder.acquire(0));
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        holder.release();
    });
    // EXPECT, not ASSERT: returning here would destroy a joinable thread and terminate the
    // process.
    EXPECT_TRUE(waiter.acquire(5000));
    releaser.join();
}

TEST(NamedLock, ReleasedWhenTheHolderDies) {
    const PrivateLockDir locks;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedLock held("qk.reader.usbSN1");
        const char ok = held.acquire(0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();  // killed while holding the lock
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried for the lock, so the checks below cannot run ahead of it.
    // The SIGKILL later lets no destructor run in the child: only the system can give the lock
    // back.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    NamedLock mine("qk.reader.usbSN1");
    EXPECT_FALSE(mine.acquire(0));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.acquire(1000));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(NamedLock, NamesStayInsideThePrivateDirectory) {
    const PrivateLockDir locks;
    for (const std::string name :
         {"../../escape", "/etc/passwd", "", ".", "..", "a/b", "qk.reader.usb\n"}) {
        const std::string file = NamedLock::fileNameFor(name);
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_NE(file, ".");
        EXPECT_NE(file, "..");
        NamedLock lock(name);
        EXPECT_TRUE(lock.acquire(0)) << name;
    }
    // Merely swapping '/' for '_' would map both names to one file and make unrelated locks meet.
    EXPECT_NE(NamedLock::fileNameFor("a/b"), NamedLock::fileNameFor("a_b"));
    const std::string longName(1000, 'x');
    EXPECT_LT(NamedLock::fileNameFor(longName).size(), 255u);
    // A shortened file name must still depend on the whole lock name: these two differ only in the
    // 1001st character.
    EXPECT_NE(NamedLock::fileNameFor(longName), NamedLock::fileNameFor(longName + "y"));

    struct stat info {};
    ASSERT_EQ(::lstat(NamedLock::directory().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(NamedLock::directory(), locks.path() + "/qkreader");
}

std::vector<std::string> lockFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error argument a missing directory gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(NamedLock::directory(), error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(NamedLock, LeavesNoFileBehindWhetherTheClaimSucceededOrNot) {
    const PrivateLockDir locks;
    for (int i = 0; i < 50; ++i) {
        NamedLock lock("qk.reader.usbSN" + std::to_string(i));
        ASSERT_TRUE(lock.acquire(0));
        lock.release();
    }
    NamedLock holder("qk.reader.usb1");
    NamedLock waiter("qk.reader.usb1");
    ASSERT_TRUE(holder.acquire(0));
    EXPECT_EQ(lockFiles().size(), 1u) << "the held one";
    // A refused claim must leave no file of its own either, which the empty listing after the
    // release shows.
    EXPECT_FALSE(waiter.acquire(5));
    holder.release();
    EXPECT_TRUE(lockFiles().empty());
}

TEST(NamedLock, StaysExclusiveWhileHoldersRemoveTheFileAsTheyRelease) {
    // A waiter that locks a file its holder has just removed must not count
    // as holding the lock beside a newcomer who made the file anew.
    const PrivateLockDir locks;
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            NamedLock lock("qk.reader.usb");
            for (int round = 0; round < kRounds; ++round) {
                if (!lock.acquire(10000)) {
                    ++failed;
                    continue;
                }
                const int now = ++inside;
                int seen = most.load();
                // Raises `most` to `now` unless another thread has recorded as much. A failed
                // exchange reloads `seen`, so the loop ends once that holds. Two threads inside at
                // once would leave 2 here.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                // Comes before release(): counted out afterwards, this thread could overlap the
                // next holder and show 2 although the lock worked.
                --inside;
                lock.release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(lockFiles().empty());
}

TEST(NamedLock, RefusesADirectoryItDoesNotSolelyOwn) {
    const PrivateLockDir locks;
    TempDir elsewhere;
    // A planted link in place of the lock directory must not be followed.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), NamedLock::directory().c_str()), 0);
    NamedLock viaLink("qk.reader.usb1");
    EXPECT_FALSE(viaLink.valid());
    EXPECT_FALSE(viaLink.acquire(0));
    ::unlink(NamedLock::directory().c_str());

    ASSERT_EQ(::mkdir(NamedLock::directory().c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir (022 would leave 0755), so chmod sets the bits this
    // test is about.
    ASSERT_EQ(::chmod(NamedLock::directory().c_str(), 0777), 0);
    EXPECT_FALSE(NamedLock("qk.reader.usb1").valid()) << "others could swap its entries";
}

TEST(NamedLock, LockFileIsNotFollowedThroughALink) {
    const PrivateLockDir locks;
    { NamedLock create("probe"); }  // creates the directory
    TempDir elsewhere;
    const std::string target = elsewhere.path() + "/victim";
    const std::string planted =
        NamedLock::directory() + "/" + NamedLock::fileNameFor("qk.reader.usb9");
    // The link dangles on purpose: a plain open with O_CREAT would follow it and create the
    // target, which the last check would find.
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    NamedLock lock("qk.reader.usb9");
    EXPECT_FALSE(lock.acquire(0));
    struct stat info {};
    EXPECT_NE(::lstat(target.c_str(), &info), 0) << "nothing was created through the link";
}

TEST(Charset, Gb2312IsStrictAndGbkIsWide) {
    std::string gb;
    ASSERT_TRUE(utf16ToGb2312(u"A\u4E2D\u6587", gb));
    EXPECT_EQ(gb, "A\xD6\xD0\xCE\xC4");
    // U+4E02 exists in GBK but not in GB2312: the reader has no glyph for it.
    EXPECT_FALSE(utf16ToGb2312(u"\u4E02", gb));
    std::u16string wide;
    // The second byte, 0x40, is also ASCII '@', so GBK has to be read in pairs, not byte by byte.
    ASSERT_TRUE(gbkToUtf16("\x81\x40", wide));
    EXPECT_EQ(wide, u"\u4E02");
    EXPECT_FALSE(gbkToUtf16("\xD6", wide)) << "truncated sequence";
    ASSERT_TRUE(gbkToUtf16("", wide));
    EXPECT_TRUE(wide.empty());
}

TEST(Charset, HostEncodingComesFromTheEnvironment) {
    // LC_ALL overrides the other locale variables, so setting it alone decides the encoding.
    const ScopedEnv lcAll("LC_ALL", "C.UTF-8");
    std::u16string wide;
    ASSERT_TRUE(hostToUtf16("\xC3\xA9\xE4\xB8\xAD", wide));
    EXPECT_EQ(wide, u"\u00E9\u4E2D");
    std::string host;
    ASSERT_TRUE(utf16ToHost(u"\u00E9", host));
    EXPECT_EQ(host, "\xC3\xA9");
    ASSERT_TRUE(gbkToHost("\xD6\xD0", host));
    EXPECT_EQ(host, "\xE4\xB8\xAD");
    std::string gbk;
    ASSERT_TRUE(hostToGbk("\xE4\xB8\xAD", gbk));
    EXPECT_EQ(gbk, "\xD6\xD0");
    EXPECT_FALSE(hostToGbk("\xFF", gbk)) << "not UTF-8";
}

TEST(Charset, CLocaleCountsAsUtf8) {
    // In glibc the C locale reports an ASCII codeset, in which C3 A9 has no meaning; taking it as
    // UTF-8 lets such text through.
    const ScopedEnv lcAll("LC_ALL", "C");
    std::u16string wide;
    ASSERT_TRUE(hostToUtf16("\xC3\xA9", wide));
    EXPECT_EQ(wide, u"\u00E9");
}

TEST(Charset, UngeneratedLocaleStillNamesItsCodeset) {
    // Few systems generate a GBK locale; its name alone must be enough.
    const ScopedEnv lcAll("LC_ALL", "zz_QK.GBK");
    std::string host;
    ASSERT_TRUE(gbkToHost("\xD6\xD0", host));
    // Unchanged bytes show that the host side was taken as GBK; as UTF-8 the result would be E4 B8
    // AD.
    EXPECT_EQ(host, "\xD6\xD0");
    std::u16string wide;
    ASSERT_TRUE(hostToUtf16("\xD6\xD0", wide));
    EXPECT_EQ(wide, u"\u4E2D");
}

TEST(WideText, SurrogatePairsBecomeOneWideCharacter) {
    const std::u16string utf16 = u"A\U0001F600\u4E2D";
    const std::wstring wide = utf16ToWide(utf16);
    // U+1F600 takes two UTF-16 units, so the text has four: three wide characters where wchar_t
    // has 4 bytes, four where it has 2.
    ASSERT_EQ(wide.size(), sizeof(wchar_t) == 4 ? 3u : 4u);
    EXPECT_EQ(wideToUtf16(wide), utf16);
    EXPECT_EQ(utf16ToWide(std::u16string(1, u'\xD800')), std::wstring(1, L'\xFFFD'));
}

TEST(DynamicLibrary, LoadsAndLooksUpEntryPoints) {
    DynamicLibrary libc;
    ASSERT_TRUE(libc.load("libc.so.6")) << libc.lastError();
    EXPECT_NE(libc.symbol("strlen"), nullptr);
    EXPECT_EQ(libc.symbol("qk_no_such_entry_point"), nullptr);
    DynamicLibrary moved = std::move(libc);
    EXPECT_TRUE(moved.loaded());
    // The library belongs to one object at a time, so after the move the source must report
    // nothing loaded.
    EXPECT_FALSE(libc.loaded());

    DynamicLibrary missing;
    EXPECT_FALSE(missing.load("libqk-does-not-exist.so"));
    EXPECT_FALSE(missing.lastError().empty());
    // In glibc RTLD_DEFAULT is a null handle, so passing one on to dlsym would find strlen in the
    // process itself.
    EXPECT_EQ(missing.symbol("strlen"), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace qk
