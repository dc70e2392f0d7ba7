// The Windows access lists. Wine accepts the calls but keeps no access lists, so reading them back is
// checked only where the system kept what was set.
#include <windows.h>
// windows.h first: the security headers rely on its types.
#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/winstr.hpp"
#include "config/config.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/others_windows.hpp"

namespace vorn::config {
namespace {

using ::testing::StartsWith;

class WindowsAccess : public ::testing::Test, protected vorn::test::DataDirTest {};

TEST_F(WindowsAccess, StepErrorsNameTheirStep) {
    const fs::path f = scratch_.Path() / "f";
    ASSERT_TRUE(WriteFileInPlace(f, "x").has_value());

    auto bad = aplicarDACL(f, "D:P(bogus)");
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error().Text(), StartsWith("config: montar DACL: "));

    // A descriptor with an owner but no DACL part.
    auto noDacl = aplicarDACL(f, "O:SY");
    ASSERT_FALSE(noDacl.has_value());
    EXPECT_EQ(noDacl.error().Text(), "config: extrair DACL: " + WindowsErrorText(ERROR_OBJECT_NOT_FOUND));

    const fs::path missing = scratch_.Path() / "missing";
    auto gone = aplicarDACL(missing, kSharedFileSDDL);
    ASSERT_FALSE(gone.has_value());
    EXPECT_THAT(gone.error().Text(),
                StartsWith("config: aplicar permissões em " + PathToUTF8(missing) + ": "));
}

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

// The DACL as set on the file, or nothing when the system keeps none.
struct ReadBack {
    bool isProtected = false;
    DWORD aces = 0;
};
std::optional<ReadBack> readBack(const fs::path& p) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &raw) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::unique_ptr<void, LocalFreeDeleter> sd(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl == nullptr || !GetSecurityDescriptorControl(sd.get(), &control, &revision)) return std::nullopt;
    return ReadBack{(control & SE_DACL_PROTECTED) != 0, dacl->AceCount};
}

TEST_F(WindowsAccess, SavePicksThePrivateListWithACodeAndTheSharedListWithout) {
    const fs::path file = dataDir_ / "config.json";
    auto withCode = Save(dataDir_, Config{.ServerURL = "https://a.example.com", .EnrollToken = "ABCD2345"});
    ASSERT_TRUE(withCode.has_value()) << withCode.error().Text();
    const auto privateList = readBack(file);
    auto without = Save(dataDir_, Config{.ServerURL = "https://a.example.com"});
    ASSERT_TRUE(without.has_value()) << without.error().Text();
    const auto sharedList = readBack(file);
    auto hardened = Harden(dataDir_);
    ASSERT_TRUE(hardened.has_value()) << hardened.error().Text();

    if (!privateList || !privateList->isProtected || !sharedList || !sharedList->isProtected) {
        GTEST_SKIP() << "this system (Wine) keeps no access lists; the calls succeeded";
    }
    EXPECT_EQ(privateList->aces, 2u);
    EXPECT_EQ(sharedList->aces, 3u);
}

// config.json holding a code is created with the private list rather than given it once in place (Wine
// honours a list given at creation and ignores one set afterwards, which makes the difference visible
// there).
TEST_F(WindowsAccess, ConfigHoldingACodeLetsNoOrdinaryUserIn) {
    auto r = Save(dataDir_, Config{.ServerURL = "https://a.example.com", .EnrollToken = "ABCD2345"});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_THAT(vorn::test::OthersAllowed(dataDir_ / "config.json"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::config
