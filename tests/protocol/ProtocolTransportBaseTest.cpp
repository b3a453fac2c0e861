#include <gtest/gtest.h>

#include "support/ScriptedTransport.h"

namespace qk {
namespace test {
namespace {

using test::ScriptedTransport;

TEST(ProtocolTransportBase, StartsWithTheBaseSettings) {
    ScriptedTransport transport(false, "COM3", "115200");
    EXPECT_EQ(transport.port(), "COM3");
    EXPECT_EQ(transport.paras(), "115200");
    EXPECT_EQ(transport.timeout(), 35);
    EXPECT_FALSE(transport.announcedIdentity().announced);
}

}  // namespace
}  // namespace test
}  // namespace qk
