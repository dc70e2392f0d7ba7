/*
 * Checks the agent's command line at two levels: Classify, which picks a command from the
 * arguments, and Main, which runs it and returns the exit code. Main writes to the streams it is
 * given, so the tests compare standard output, standard error and the code directly.
 */
#include "agent/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/env_guard.hpp"

namespace vorn::agent {
namespace {

TEST(Classify, ExactCaseSensitiveDispatch) {
    struct Case {
        std::vector<std::string> args;
        Command want;
    };
    // Whatever is not an exact command word falls back to Service, including an empty list, a
    // different case and "-version". Arguments after the first word do not change the choice.
    const Case cases[] = {
        {{}, Command::Service},
        {{"help"}, Command::Service},
        {{"Version"}, Command::Service},
        {{"version"}, Command::Version},
        {{"install"}, Command::Control},
        {{"uninstall"}, Command::Control},
        {{"start"}, Command::Control},
        {{"stop"}, Command::Control},
        {{"restart"}, Command::Control},
        {{"RESTART"}, Command::Service},
        {{"collect", "-since", "2h"}, Command::Collect},
        {{"provision", "-server=https://x"}, Command::Provision},
        {{"hash-password"}, Command::HashPassword},
        {{"rollback-check", "/var/lib/x"}, Command::RollbackCheck},
        {{"-version"}, Command::Service},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, hence the separate label for the row without
        // arguments.
        EXPECT_EQ(Classify(c.args), c.want) << (c.args.empty() ? "(none)" : c.args.front());
    }
}

TEST(Main, VersionPrintsTheVersionAndNothingElse) {
    std::ostringstream out, err;
    EXPECT_EQ(Main({"version"}, out, err, {}), 0);
    EXPECT_EQ(out.str(), std::string(VORN_TEST_VERSION) + "\n");
    EXPECT_EQ(err.str(), "");
}

TEST(Main, HashPasswordReadsOnlyTheEnvironment) {
    struct Case {
        const char* env;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // An unset variable and an empty one are refused alike, with this message and code 1.
    const std::string defina = "hash-password: defina VORN_ADMIN_PASSWORD no ambiente\n";
    const Case cases[] = {
        {"segredo",
         {"hash-password"},
         0,
         "8d8d05fb0f97f6c208680afaf0fc87cd58d602d69a1a6e2792b47abaf5c098d5\n",
         ""},
        {"", {"hash-password"}, 1, "", defina},
        {nullptr, {"hash-password"}, 1, "", defina},
        // A password on the command line is never used.
        {nullptr, {"hash-password", "segredo"}, 1, "", defina},
    };
    for (const auto& c : cases) {
        // Set before Main runs, because the password is read from the environment during the call.
        test::EnvGuard env("VORN_ADMIN_PASSWORD", c.env);
        std::ostringstream out, err;
        EXPECT_EQ(Main(c.args, out, err, {}), c.code);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
}  // namespace vorn::agent
