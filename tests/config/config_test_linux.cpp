// On Linux the access lists are owner root and a mode; the tests run as root, so ownership is checked
// by handing files to another owner first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/rename_watch.hpp"

namespace vorn::config {
namespace {

using ::testing::StartsWith;

// The tests here run the config code on a file or folder and read the owner and mode back as one
// Owned value, so a single EXPECT_EQ covers both. Where the starting state matters, giveAway first
// sets one that differs from the expected result. The rename test also looks at the temporary file
// before it takes its final name. Modes are printed in octal, so a failure shows 600 and not 384.
struct Owned {
    uid_t uid;
    mode_t mode;
    friend bool operator==(const Owned&, const Owned&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Owned& o) {
        return os << "uid " << o.uid << " mode " << std::oct << o.mode << std::dec;
    }
};

// The mask drops the file type bits that stat returns with the mode: a regular file's 0100600
// becomes 0600. A failed stat marks the test as failed and returns the zeroed struct, whose mode 0
// matches no expected value here.
Owned ownerAndMode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_uid, st.st_mode & 07777};
}

// A gid of -1 leaves the group as it is. ASSERT in a void helper returns from the helper only, so
// the calling test runs on after a failure here, already marked as failed.
void giveAway(const fs::path& p, mode_t mode) {
    ASSERT_EQ(::chown(p.c_str(), 1234, static_cast<gid_t>(-1)), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

class LinuxAccess : public ::testing::Test, protected vorn::test::DataDirTest {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so giveAway is not reached by a
        // process that may not change owners.
        if (::geteuid() != 0) GTEST_SKIP() << "changing the owner to root needs root";
    }
};

TEST_F(LinuxAccess, EachListMapsToRootAndItsMode) {
    struct Case {
        std::string_view sddl;
        mode_t mode;
    };
    ASSERT_TRUE(WriteFileInPlace(scratch_.Path() / "f", "x").has_value());
    for (const auto& c :
         {Case{kDataFolderSDDL, 0755}, Case{kPrivateFileSDDL, 0600}, Case{kSharedFileSDDL, 0644}}) {
        // Each round starts from uid 1234 and mode 0777, which no case expects. Without the reset,
        // the second case would find uid 0 left by the first and prove nothing about the owner.
        giveAway(scratch_.Path() / "f", 0777);
        auto r = aplicarDACL(scratch_.Path() / "f", c.sddl);
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(ownerAndMode(scratch_.Path() / "f"), (Owned{0, c.mode})) << c.sddl;
    }
}

TEST_F(LinuxAccess, AnyOtherSDDLIsRefusedAndTouchesNothing) {
    const fs::path f = scratch_.Path() / "f";
    ASSERT_TRUE(WriteFileInPlace(f, "x").has_value());
    giveAway(f, 0640);
    // The last text differs from a plain two-entry list only by the space at its end, so a near
    // match must be refused too.
    for (std::string_view sddl : {"D:P(A;;FA;;;SY)", "", "D:P(A;;FA;;;SY)(A;;FA;;;BA) "}) {
        auto r = aplicarDACL(f, sddl);
        ASSERT_FALSE(r.has_value()) << sddl;
        EXPECT_THAT(r.error().Text(), StartsWith("config: montar DACL: ")) << sddl;
    }
    // The file is given away once, before the loop, so this one check covers all three refusals.
    EXPECT_EQ(ownerAndMode(f), (Owned{1234, 0640}));
}

TEST_F(LinuxAccess, MissingPathIsAnApplyError) {
    const fs::path missing = scratch_.Path() / "missing";
    auto r = aplicarDACL(missing, kSharedFileSDDL);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(),
              "config: aplicar permissões em " + PathToUTF8(missing) + ": " + SystemErrorText(ENOENT));
}

TEST_F(LinuxAccess, SaveUsesThePrivateModeWithACodeAndTheSharedModeWithout) {
    ASSERT_TRUE(
        Save(dataDir_, Config{.ServerURL = "https://a.example.com", .EnrollToken = "ABCD2345"}).has_value());
    EXPECT_EQ(ownerAndMode(dataDir_ / "config.json"), (Owned{0, 0600}));
    ASSERT_TRUE(Save(dataDir_, Config{.ServerURL = "https://a.example.com"}).has_value());
    EXPECT_EQ(ownerAndMode(dataDir_ / "config.json"), (Owned{0, 0644}));
    // Saving with a code again over the 0644 file shows that the mode follows the content of each
    // save and is not kept from the file being replaced.
    ASSERT_TRUE(
        Save(dataDir_, Config{.ServerURL = "https://a.example.com", .EnrollToken = "ABCD2345"}).has_value());
    EXPECT_EQ(ownerAndMode(dataDir_ / "config.json"), (Owned{0, 0600}));
}

// A code lets anyone who reads it enrol a machine: config.json holding one is never readable by others,
// not even as the temporary file it starts as.
TEST_F(LinuxAccess, ConfigStartsWithItsFinalModeAsATemporaryFile) {
    struct Case {
        std::string code;
        mode_t mode;
    };
    for (const auto& c : {Case{"ABCD2345", 0600}, Case{"", 0644}}) {
        std::vector<mode_t> modes;
        {
            vorn::test::RenameWatch watch([&](const fs::path& from, const fs::path& to) {
                struct stat st {};
                // Only the rename onto config.json counts, and the mode is read from the source
                // path while it still has that name.
                if (to.filename() == "config.json" && ::stat(from.c_str(), &st) == 0)
                    modes.push_back(st.st_mode & 07777);
            });
            auto r = Save(dataDir_, Config{.ServerURL = "https://a.example.com", .EnrollToken = c.code});
            ASSERT_TRUE(r.has_value()) << r.error().Text();
        }
        // Comparing with a one-element vector also requires exactly one such rename. If
        // config.json were written in place, modes would stay empty and the test would fail.
        EXPECT_EQ(modes, std::vector<mode_t>{c.mode}) << "enroll_token " << c.code;
        EXPECT_EQ(ownerAndMode(dataDir_ / "config.json"), (Owned{0, c.mode}));
    }
}

TEST_F(LinuxAccess, DirProtectsTheFolderOncePerProcessAndHardenAgain) {
    auto dir = Dir(dataDir_);
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    EXPECT_EQ(ownerAndMode(*dir), (Owned{0, 0755}));

    // 1234 and 0700 act as a marker: a second Dir call that applied the list again would turn them
    // back into 0 and 0755.
    giveAway(*dir, 0700);
    ASSERT_TRUE(Dir(dataDir_).has_value());
    EXPECT_EQ(ownerAndMode(*dir), (Owned{1234, 0700})) << "Dir applied the list a second time";

    ASSERT_TRUE(WriteFileInPlace(*dir / "credentials.dat", "secret").has_value());
    // Harden has to repair both the folder and the file inside it, so both are in a wrong state
    // when it runs.
    giveAway(*dir / "credentials.dat", 0666);
    auto r = Harden(dataDir_);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(ownerAndMode(*dir), (Owned{0, 0755}));
    EXPECT_EQ(ownerAndMode(*dir / "credentials.dat"), (Owned{0, 0600}));
}

// The credential's machine key lives outside the data directory, in /etc unless VORN_MACHINE_KEY says
// otherwise (a demo or a test run as an ordinary process).
TEST(LocationsLinux, TheMachineKeyComesFromVornMachineKey) {
    {
        vorn::test::EnvGuard env("VORN_MACHINE_KEY", "/tmp/vorn-test/machine.key");
        EXPECT_EQ(LocationsFromEnvironment().machineKey, fs::path("/tmp/vorn-test/machine.key"));
    }
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the loop no single type to deduce.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        vorn::test::EnvGuard env("VORN_MACHINE_KEY", unset);
        EXPECT_EQ(LocationsFromEnvironment().machineKey, fs::path("/etc/VornAgent/machine.key"));
    }
}

}  // namespace
}  // namespace vorn::config
