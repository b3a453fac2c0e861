#ifndef QK_TESTS_SUPPORT_TESTENV_H
#define QK_TESTS_SUPPORT_TESTENV_H

// The process environment a test changes, undone when the test ends: a
// temporary directory, an environment variable, a private lock directory.
// Each test gets names of its own, so test programs can run side by side.

#include <stdlib.h>
#include <unistd.h>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace qk {
namespace test {

// The user another user's files are planted as, in the tests that play one.
constexpr uid_t kNobody = 65534;

// What a file holds now; empty when it cannot be read.
inline std::string fileContents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A fresh directory, removed with everything in it at the end of the test.
// The path is empty when the directory could not be made.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qk-test-XXXXXX").string();
        path_ = ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A directory of the test's own, named by an environment variable meanwhile.
class ScopedDir {
  public:
    explicit ScopedDir(const char* variable) : env_(variable, dir_.path()) {}
    const std::string& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

// Named locks of this test live in a directory of their own, so parallel test
// programs that open the same USB port names do not wait on each other.
class PrivateLockDir : public ScopedDir {
  public:
    PrivateLockDir() : ScopedDir("XDG_RUNTIME_DIR") {}
};

// Where the serial port names COM<n> resolve, as com<n>, for this test only.
class PortDir : public ScopedDir {
  public:
    PortDir() : ScopedDir("QK_PORT_DIR") {}
};

}  // namespace test
}  // namespace qk

#endif
