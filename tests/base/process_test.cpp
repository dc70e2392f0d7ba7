/*
 * Exercises RunProcess, StartDetached and ExecutablePath with real processes, mostly a helper
 * program whose first argument picks what it does, such as print, flood, sleep or touch.
 * RunProcess reports on two levels: its result is an error when the program can't start, runs out
 * of time or is cancelled, while a nonzero exit code still counts as a success and is carried in
 * exitCode. Limits meant to trip are milliseconds long; the others are far longer than the child
 * needs, so that only the behaviour under test can end the run.
 */
#include "base/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/files.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

ProcessSpec Child(std::vector<std::string> args) {
    return ProcessSpec{vorn::test::kTestChild, std::move(args), {}};
}

TEST(RunProcess, CapturesOutputAndExitCode) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {{"print", "ola mundo"}, 0, "ola mundo"},
        {{"exit", "3"}, 3, ""},
        {{"exit", "255"}, 255, ""},
        // Each argument must arrive as it was given, whatever the command-line quoting does.
        {{"echo", "a b", "", "a\"b", "o fim\\", "x\\\\\"y", "tab\tz", "\\\\srv\\c"},
         0,
         "<a b><><a\"b><o fim\\><x\\\\\"y><tab\tz><\\\\srv\\c>"},
    };
    for (const auto& c : cases) {
        // The trace reads args[1], so each case needs at least two arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = RunProcess(Context::Background(), Child(c.args), 20s);
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(r->exitCode, c.exitCode);
        EXPECT_EQ(r->stdoutText, c.out);
    }
}

TEST(RunProcess, KeepsAtMostMaxOutputAndDrainsTheRest) {
    struct Case {
        std::size_t written;
        std::size_t max;
    };
    // 256 KiB is several times what a pipe holds: the child only ends if the excess is read and dropped.
    const Case cases[] = {{256 * 1024, 1000}, {256 * 1024, 0}, {200 * 1024, 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.written << " bytes, cap " << c.max);
        auto r = RunProcess(Context::Background(), Child({"flood", std::to_string(c.written)}), 20s, c.max);
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(r->exitCode, 0);
        // With 262144 bytes written, a cap of 1000 keeps 1000 and a cap of 0 keeps none; 204800
        // bytes under a cap of 1048576 arrive whole.
        EXPECT_EQ(r->stdoutText, std::string(std::min(c.written, c.max), 'x'));
    }
}

TEST(RunProcess, ProgramNotFoundIsAnError) {
    test::TempDir dir;
    // The folder was just created and is empty, so no program can exist under this name.
    const std::string missing = PathToUTF8(dir.Path() / "nao-existe");
    auto r = RunProcess(Context::Background(), ProcessSpec{missing, {}, {}}, 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), StartsWith("executar " + missing + ": "));
}

TEST(RunProcess, TimeLimitKillsTheChild) {
    auto r = RunProcess(Context::Background(), Child({"sleep"}), 200ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();
    EXPECT_THAT(r.error().Text(), StartsWith("executar " + std::string(vorn::test::kTestChild) + ": "));
}

TEST(RunProcess, EndOfTheContextStopsTheChild) {
    {
        auto scope = WithCancel(Context::Background());
        // Declared after scope, so it is joined before scope is destroyed and the captured
        // reference stays valid.
        std::jthread canceller([&] {
            std::this_thread::sleep_for(100ms);
            scope.Cancel();
        });
        // The limit of one hour can't be what ends the run, so the error must come from the
        // context.
        auto r = RunProcess(scope.Ctx(), Child({"sleep"}), 1h);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
    }
    {
        auto scope = WithTimeout(Context::Background(), 150ms);
        // A deadline on the context gives the same kind of error as the time limit argument does.
        auto r = RunProcess(scope.Ctx(), Child({"sleep"}), 1h);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();
    }
    {
        auto scope = WithCancel(Context::Background());
        scope.Cancel();
        test::TempDir dir;
        const auto marker = dir.Path() / "marca";
        auto r = RunProcess(scope.Ctx(), Child({"touch", PathToUTF8(marker)}), 1h);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
        // The error alone can't tell a child that never started from one killed early; the missing
        // marker can.
        EXPECT_FALSE(fs::exists(marker)) << "started although the context had ended";
    }
}

TEST(RunProcess, ReturnsWhenTheChildEndsEvenIfItsOwnChildKeepsTheOutputOpen) {
    // The grandchild writes "late" 3 s later: waiting for the pipe to close would capture it (or hit the
    // limit) instead of returning when the child itself has ended.
    auto r = RunProcess(Context::Background(), Child({"orphan"}), 20s);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_EQ(r->stdoutText, "started");
}

TEST(StartDetached, ChildRunsOnItsOwn) {
    test::TempDir dir;
    const auto marker = dir.Path() / "marca";
    ASSERT_TRUE(StartDetached(Child({"touch", PathToUTF8(marker)})).has_value());
    // StartDetached doesn't wait for the child, so the marker is polled for up to 500 times 10 ms,
    // about 5 s.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(marker));
}

TEST(StartDetached, ProgramNotFoundIsAnError) {
    test::TempDir dir;
    const std::string missing = PathToUTF8(dir.Path() / "nao-existe");
    auto r = StartDetached(ProcessSpec{missing, {}, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), StartsWith("iniciar " + missing + ": "));
}

TEST(RunProcess, RawCommandLineIsPassedVerbatim) {
    if (std::string_view(test::kSep) != "\\") GTEST_SKIP() << "the raw command line exists only on Windows";
    ProcessSpec proc = Child({"echo", "ignorado"});
    // The output shows that this line replaces args, since "ignorado" is gone, and that the two
    // spaces inside the quotes survive.
    proc.rawCommandLine = "\"" + std::string(vorn::test::kTestChild) + "\" echo \"a  b\" c";
    auto r = RunProcess(Context::Background(), proc, 20s);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->stdoutText, "<a  b><c>");
}

TEST(ExecutablePath, IsThisTestProgram) {
    auto p = ExecutablePath();
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    const fs::path path = PathFromUTF8(*p);
    // stem() drops an extension such as .exe, so one name fits each platform.
    EXPECT_EQ(path.stem(), "base_test");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace vorn
