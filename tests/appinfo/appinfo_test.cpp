/*
 * Checks the version and the installation paths, which are worked out from the ProgramFiles
 * variable at each call.
 */
#include "appinfo/appinfo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/env_guard.hpp"

namespace vorn::appinfo {
namespace {

TEST(AppInfo, VersionIsTheBuildSetting) {
    EXPECT_EQ(Version(), VORN_TEST_VERSION);
}

TEST(AppInfo, PathsFollowTheEnvironmentAndFallBackWhenUnsetOrEmpty) {
    // The cast gives both elements the same type; a bare nullptr beside a string literal would
    // leave the list's type undeducible.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        test::EnvGuard pf("ProgramFiles", value);
        EXPECT_EQ(AgentPath(), InstallDir() + test::kSep + test::kAgentName);
        EXPECT_EQ(InstallDir(), std::string(test::kDefaultProgramFiles) + test::kSep + "Talmeq" + test::kSep +
                                    "Vorn Suporte");
    }
    // Set after the loop's guards have ended, so the two do not overlap.
    test::EnvGuard pf("ProgramFiles", "X");
    EXPECT_EQ(InstallDir(), std::string("X") + test::kSep + "Talmeq" + test::kSep + "Vorn Suporte");
    EXPECT_EQ(PanelPath(), InstallDir() + test::kSep + test::kPanelName);
}

}  // namespace
}  // namespace vorn::appinfo
