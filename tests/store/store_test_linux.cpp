#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config.hpp"
#include "store/store.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/rename_watch.hpp"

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

// Narrowing the file after it is in place would leave a moment in which others can read it.
TEST_F(StoreLinuxTest, TheCredentialIsOwnerOnlyAlreadyAsATemporaryFile) {
    std::vector<mode_t> modes;
    {
        test::RenameWatch watch([&](const fs::path& from, const fs::path& to) {
            struct stat st {};
            if (to.filename() == "credentials.dat" && ::stat(from.c_str(), &st) == 0)
                modes.push_back(st.st_mode & 07777);
        });
        ASSERT_TRUE(
            Save({.dataDir = dataDir_, .machineKey = scratch_.Path() / "keys" / "machine.key"}, "m", "k")
                .has_value());
    }
    EXPECT_EQ(modes, std::vector<mode_t>{0600});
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

// An empty key file is what a crash between creating the key and writing it leaves. Nothing can have been
// sealed with it, but once a credential exists it is not this module's to decide: it is replaced only
// while no credentials.dat exists.
TEST_F(StoreLinuxTest, AnEmptyKeyFileIsReplacedOnlyWhileNoCredentialExists) {
    const fs::path key = scratch_.Path() / "keys" / "machine.key";
    fs::create_directories(key.parent_path());
    ASSERT_TRUE(WriteFileAtomic(key, "").has_value());
    const config::Locations at{.dataDir = dataDir_, .machineKey = key};
    ASSERT_TRUE(config::Dir(dataDir_).has_value());

    ASSERT_TRUE(WriteFileAtomic(dataDir_ / "credentials.dat", "de antes").has_value());
    auto comCredencial = ProbeSave(at);
    ASSERT_FALSE(comCredencial.has_value());
    EXPECT_EQ(comCredencial.error().Text().rfind("store: criptografar credencial: ", 0), 0u)
        << comCredencial.error().Text();
    EXPECT_EQ(fs::file_size(key), 0u);

    fs::remove(dataDir_ / "credentials.dat");
    auto semCredencial = ProbeSave(at);
    ASSERT_TRUE(semCredencial.has_value()) << semCredencial.error().Text();
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_FALSE(Exists(dataDir_));
    EXPECT_TRUE(fs::is_empty(dataDir_));  // the probe leaves nothing behind
}

}  // namespace
}  // namespace vorn::store
