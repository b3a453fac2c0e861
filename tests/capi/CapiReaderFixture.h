#ifndef QK_TESTS_CAPI_CAPIREADERFIXTURE_H
#define QK_TESTS_CAPI_CAPIREADERFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "support/TestEnv.h"

namespace qk {
namespace test {

// An emulated reader with the demo cards on a pty of its own, opened through
// the C interface as COM`port` before each test and closed after it. Each
// suite takes its own port, so that no suite reopens another's reader.
template <typename Base = ::testing::Test>
class CapiReaderFixture : public Base {
  protected:
    CapiReaderFixture(qkemu::Generation generation, int port)
        : emulator_(generation), port_(port) {}
    void SetUp() override {
        ASSERT_FALSE(ports_.path().empty());
        qkemu::loadDemoCards(emulator_.state());
        ASSERT_TRUE(emulator_.servePty(ports_.path(), port_));
        ASSERT_EQ(qkDevOpen(("COM" + std::to_string(port_)).c_str(), "115200", &handle_), 0);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            qkDevClose(handle_);
        }
        emulator_.detach();
    }

    qk::test::PortDir ports_;
    qkemu::Emulator emulator_;
    void* handle_ = nullptr;

  private:
    const int port_;
};

}  // namespace test
}  // namespace qk

#endif
