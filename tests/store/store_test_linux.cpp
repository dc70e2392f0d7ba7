#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/store.hpp"
#include "tests/support/data_dir.hpp"

namespace vorn::store {
namespace {

class StoreLinuxTest : public ::testing::Test, protected vorn::test::DataDirTest {};

TEST_F(StoreLinuxTest, KeyFileAndCredentialAreOwnerOnly) {
    const fs::path key = scratch_.Path() / "keys" / "machine.key";
    ASSERT_TRUE(Save({.dataDir = dataDir_, .machineKey = key}, "m", "k").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);
    ASSERT_EQ(::stat((dataDir_ / "credentials.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreLinuxTest, ACredentialFromAnotherMachineDoesNotDecrypt) {
    ASSERT_TRUE(Save({.dataDir = dataDir_, .machineKey = scratch_.Path() / "machine-a.key"}, "m", "k"));
    // Another machine: another key.
    auto r = Load({.dataDir = dataDir_, .machineKey = scratch_.Path() / "machine-b.key"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("store: descriptografar credencial: store: CryptUnprotectData: ", 0), 0u)
        << r.error().Text();
}

TEST_F(StoreLinuxTest, AKeyFileOfTheWrongSizeIsRefusedNotReplaced) {
    const fs::path key = scratch_.Path() / "short.key";
    ASSERT_TRUE(WriteFileAtomic(key, "curta").has_value());
    EXPECT_FALSE(Save({.dataDir = dataDir_, .machineKey = key}, "m", "k").has_value());
    EXPECT_EQ(ReadFile(key).value(), "curta");
}

}  // namespace
}  // namespace vorn::store
