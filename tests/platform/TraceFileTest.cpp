// The trace file named from outside the program: it never blocks, takes only
// a regular file, and takes nothing another user planted in a shared sticky
// directory, whatever the kernel's own protections are set to.

#include "platform/TraceFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "support/TestEnv.h"

namespace qk {
namespace test {

using namespace platform;
namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// True when the trace opened, and then wrote a line to the file.
bool opens(const std::string& path, std::string& why) {
    why.clear();
    std::unique_ptr<TraceFile> file = openTraceFile(path, why);
    if (file) {
        file->writeLine("a line");
    }
    return file != nullptr;
}

TEST(TraceFile, KeepsWhatWorked) {
    TempDir dir;
    std::string why;
    const std::string path = dir.path() + "/trace.log";
    ASSERT_TRUE(opens(path, why)) << why;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(opens(path, why)) << why;
    EXPECT_EQ(fileContents(path), "a line\na line\n");

    ASSERT_EQ(::symlink(path.c_str(), (dir.path() + "/link").c_str()), 0);
    EXPECT_FALSE(opens(dir.path() + "/link", why));
    EXPECT_EQ(why, "it is a symbolic link, which is not followed");
    EXPECT_FALSE(opens(dir.path(), why));
    EXPECT_EQ(why, "it is a directory");
    EXPECT_FALSE(opens(dir.path() + "/", why));
    EXPECT_EQ(why, "it is a directory");

    // Our own links on the way, relative and absolute, and "..", are walked.
    ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("sub", (dir.path() + "/rel").c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/sub").c_str(), (dir.path() + "/abs").c_str()), 0);
    EXPECT_TRUE(opens(dir.path() + "/rel/../abs/./t.log", why)) << why;
    EXPECT_EQ(fileContents(dir.path() + "/sub/t.log"), "a line\n");
    EXPECT_FALSE(opens(dir.path() + "/missing/t.log", why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;

    // A second name for the file makes it any file's: the trace is not
    // written through it, under either name.
    ASSERT_EQ(::link(path.c_str(), (dir.path() + "/second").c_str()), 0);
    for (const std::string& name : {path, dir.path() + "/second"}) {
        EXPECT_FALSE(opens(name, why)) << name;
        EXPECT_NE(why.find("hard link"), std::string::npos) << why;
    }
    EXPECT_EQ(fileContents(path), "a line\na line\n");

    ASSERT_EQ(::symlink("loop", (dir.path() + "/loop").c_str()), 0);
    EXPECT_FALSE(opens(dir.path() + "/loop/t.log", why));
}

TEST(TraceFile, AFifoOrADeviceIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(opens(fifo, why));  // without a reader
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    // With a reader the open would succeed: it is still no file.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(opens(fifo, why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    ::close(reader);
    EXPECT_FALSE(opens("/dev/null", why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// One arrangement in a shared directory and whether the trace may use it.
struct PlantCase {
    const char* name;
    mode_t dirMode;
    uid_t dirOwner;
    bool link;         // the path passes a link in the directory to a directory
    uid_t entryOwner;  // of the file, or of the link
    bool taken;
};

TEST(TraceFile, NothingAnotherUserPlantedInASharedStickyDirectoryIsTaken) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files and links of another user (nobody)";
    }
    const uid_t me = ::geteuid();
    const PlantCase cases[] = {
        {"another user's file in a sticky world-writable directory", 01777, me, false, kNobody,
         false},
        {"another user's file in a sticky group-writable directory", 01770, me, false, kNobody,
         false},
        {"our own file there", 01777, me, false, me, true},
        {"the directory owner's file there", 01777, kNobody, false, kNobody, true},
        {"another user's file in a directory that is not sticky", 0755, me, false, kNobody, true},
        {"another user's link in a sticky world-writable directory", 01777, me, true, kNobody,
         false},
        {"our own link there", 01777, me, true, me, true},
        {"the directory owner's link there", 01777, kNobody, true, kNobody, true},
        {"another user's link in a directory that is not sticky", 0755, me, true, kNobody, true},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const std::string shared = top.path() + "/shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.dirOwner, c.dirOwner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.dirMode), 0);
        std::string path = shared + "/trace.log";
        std::string target = path;
        if (c.link) {
            // The link leads to a directory of the link's owner.
            const std::string theirs = top.path() + "/theirs";
            ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
            ASSERT_EQ(::chown(theirs.c_str(), c.entryOwner, c.entryOwner), 0);
            ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
            const std::string link = shared + "/logs";
            ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.entryOwner, c.entryOwner), 0);
            path = link + "/trace.log";
            target = theirs + "/trace.log";
        } else {
            std::ofstream(path) << "theirs\n";
            ASSERT_EQ(::chown(path.c_str(), c.entryOwner, c.entryOwner), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        std::string why;
        EXPECT_EQ(opens(path, why), c.taken) << why;
        if (c.taken) {
            EXPECT_NE(fileContents(target).find("a line"), std::string::npos);
        } else {
            EXPECT_NE(why.find("others may write to"), std::string::npos) << why;
            EXPECT_EQ(fileContents(target).find("a line"), std::string::npos);
            EXPECT_TRUE(!c.link || !exists(target)) << "nothing created through the link";
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace qk
