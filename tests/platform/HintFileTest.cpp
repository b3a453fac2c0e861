// The hint file kept between processes: read back what was written, created
// for its owner only, and under the trace file's rules plus its own (this
// user's file, one name), so that anything planted or unreadable is refused
// at once and nothing it points to is read or rewritten.

#include "platform/HintFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/TestEnv.h"

namespace qk {
namespace test {

using namespace platform;
namespace {

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(HintFile, ReadsBackWhatWasWrittenAndIsTheOwnersOnly) {
    TempDir dir;
    const std::string path = dir.path() + "/hints";
    std::string why;
    std::unique_ptr<HintFile> file = openHintFile(path, why);
    ASSERT_TRUE(file) << why;
    std::string text = "left";
    ASSERT_TRUE(file->read(text, 100));
    EXPECT_EQ(text, "") << "a new file is empty";
    ASSERT_TRUE(file->replace("a long first content\n"));
    ASSERT_TRUE(file->replace("short\n"));
    ASSERT_TRUE(file->read(text, 100));
    EXPECT_EQ(text, "short\n") << "a rewrite leaves nothing of the longer content";
    ASSERT_TRUE(file->read(text, 3));
    EXPECT_EQ(text, "sho") << "no more is read than the limit";
    file.reset();
    EXPECT_EQ(fileContents(path), "short\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each planted or unusable entry at the hint's path, and what the refusal
// says; the file behind a link or another name stays as it was.
TEST(HintFile, APlantedOrUnusableEntryIsRefusedAndLeftAlone) {
    struct Row {
        const char* name;
        bool needsRoot;
        // Makes the entry at `path`; `victim` is a file of ours it may point to.
        std::function<bool(const std::string& path, const std::string& victim)> plant;
        const char* why;
    };
    const Row rows[] = {
        {"a symbolic link to a file of ours", false,
         [](const std::string& path, const std::string& victim) {
             return ::symlink(victim.c_str(), path.c_str()) == 0;
         },
         "it is a symbolic link, which is not followed"},
        {"a second name of a file of ours", false,
         [](const std::string& path, const std::string& victim) {
             return ::link(victim.c_str(), path.c_str()) == 0;
         },
         "a hard link"},
        {"a FIFO, which would block a reader", false,
         [](const std::string& path, const std::string&) {
             return ::mkfifo(path.c_str(), 0600) == 0;
         },
         "not a regular file"},
        {"a directory", false,
         [](const std::string& path, const std::string&) {
             return ::mkdir(path.c_str(), 0700) == 0;
         },
         "it is a directory"},
        {"a file of another user", true,
         [](const std::string& path, const std::string&) {
             write(path, "DP\tplanted\n");
             return ::chown(path.c_str(), kNobody, kNobody) == 0;
         },
         "not to this user"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) {
            continue;  // only root makes files of another user
        }
        TempDir dir;
        const std::string path = dir.path() + "/hints";
        const std::string victim = dir.path() + "/victim";
        write(victim, "precious\n");
        ASSERT_TRUE(row.plant(path, victim));
        std::string why;
        EXPECT_FALSE(openHintFile(path, why));
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        EXPECT_EQ(fileContents(victim), "precious\n");
    }
}

// A link of another user on the way, in a sticky directory others may write
// to, is not followed: the trace file's rule, reached by calling its checks.
TEST(HintFile, APathThroughAnotherUsersLinkInASharedStickyDirectoryIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make links of another user (nobody)";
    }
    TempDir dir;
    const std::string shared = dir.path() + "/shared";
    const std::string mine = dir.path() + "/mine";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    const std::string link = shared + "/to-mine";
    ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    std::string why;
    EXPECT_FALSE(openHintFile(link + "/hints", why));
    EXPECT_NE(why.find("symbolic link of user 65534"), std::string::npos) << why;
    struct stat info {};
    EXPECT_NE(::lstat((mine + "/hints").c_str(), &info), 0) << "nothing made behind the link";
}

TEST(HintFile, ASerialDeviceIsNamedByTheNodeItIs) {
    // A pseudo-terminal is no USB adapter: its number and the moment it was
    // made name it, so a later one with the same number is another device.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const std::string identity = serialDeviceIdentity(slave);
    EXPECT_EQ(identity.rfind("device ", 0), 0u) << identity;
    EXPECT_NE(identity.find(" since "), std::string::npos) << identity;
    EXPECT_EQ(serialDeviceIdentity(slave), identity) << "the same while it lasts";
    TempDir dir;
    const std::string alias = dir.path() + "/com1";
    ASSERT_EQ(::symlink(slave.c_str(), alias.c_str()), 0);
    EXPECT_EQ(serialDeviceIdentity(alias), identity) << "followed through a port alias";
    ::close(master);

    EXPECT_EQ(serialDeviceIdentity(dir.path()), "") << "a directory is no device";
    EXPECT_EQ(serialDeviceIdentity(dir.path() + "/missing"), "");
    EXPECT_EQ(serialDeviceIdentity(""), "");
}

}  // namespace
}  // namespace test
}  // namespace qk
