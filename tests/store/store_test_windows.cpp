#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/others_windows.hpp"

namespace vorn::store {
namespace {

class StoreWindowsTest : public ::testing::Test, protected vorn::test::DataDirTest {};

// The file is created with the private list, not given it after it is in place: until then it would carry
// the data folder's list, which lets Users read. (Wine honours a list given at creation and ignores one set
// afterwards, which makes the difference visible there.)
TEST_F(StoreWindowsTest, TheCredentialLetsNoOrdinaryUserIn) {
    ASSERT_TRUE(Save({.dataDir = dataDir_, .machineKey = dataDir_ / "machine.key"}, "m", "k").has_value());
    EXPECT_THAT(vorn::test::OthersAllowed(dataDir_ / "credentials.dat"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::store
