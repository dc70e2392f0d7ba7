/*
 * Runs the one-shot collection with fake readers and checks the JSON it prints, the error text,
 * the exit code and the order of the readings. FakeReaders holds the values or errors to hand out
 * and records the calls; each test adjusts its fields and then passes Readers() to runCollectOnce
 * or collectSnapshot. The last test goes through Main instead, with the machine's real readings.
 */
#include "agent/collect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "agent/cli.hpp"
#include "base/json.hpp"
#include "tests/support/fake_clock.hpp"

namespace vorn::agent {
namespace {

using collector::DiskStats;
using collector::RAMStats;

const Time kNow = Time::FromUnix(1'740'837'909, 500'000'000);  // 2025-03-01T14:05:09.5Z

// Readers that answer at once and count their calls, on a clock that reads kNow.
struct FakeReaders {
    test::FakeClock clock{kNow};
    int cpuCalls = 0, ramCalls = 0, diskCalls = 0;
    // An error set here makes its reader fail; left empty, the reader returns its fixed value.
    std::optional<Error> cpuErr, ramErr, diskErr;
    std::optional<Duration> remaining;  // the deadline left when the first reader ran
    std::optional<Error> eventErr;
    std::vector<collector::EventEntry> events;
    std::string vornDesk, anyDesk;  // empty: not installed
    Time since;
    // Minus one means the events reader has not run, which a limit of zero could not be mistaken
    // for.
    long long max = -1;
    // The figures agree with each other: 375 used plus 625 free is 1000, and 375 of 1000 is 37.5
    // percent.
    std::optional<std::vector<DiskStats>> disks = std::vector<DiskStats>{
        DiskStats{.volume = "C:", .totalBytes = 1000, .usedBytes = 375, .freeBytes = 625, .percent = 37.5}};

    // The lambdas and the clock pointer refer to this object, so it must outlive the returned
    // readers and stay where it is. Fields changed after this call still take effect, since they
    // are read when a reader runs.
    CollectReaders Readers() {
        CollectReaders r;
        r.cpu = [this](const Context& ctx) -> Result<double> {
            // Counted before the error check, so a reader that fails still counts as called; the
            // expected counts in the failure table rely on this.
            ++cpuCalls;
            remaining = ctx.Remaining();
            if (cpuErr) return Fail(*cpuErr);
            return 12.5;
        };
        r.ram = [this](const Context&) -> Result<RAMStats> {
            ++ramCalls;
            if (ramErr) return Fail(*ramErr);
            return RAMStats{.totalMB = 16384, .usedMB = 10240, .percent = 63};
        };
        r.disks = [this](const Context&) -> Result<std::vector<DiskStats>> {
            ++diskCalls;
            if (diskErr) return Fail(*diskErr);
            return *disks;
        };
        r.events = [this](const Time& from, long long limit) -> Result<std::vector<collector::EventEntry>> {
            since = from;
            max = limit;
            if (eventErr) return Fail(*eventErr);
            return events;
        };
        const auto id = [](const std::string& v) -> Result<std::string> {
            if (v.empty()) return Failf("não instalado");
            return v;
        };
        // The helper is captured by value because it is a local of Readers() and is gone by the
        // time the reader runs.
        r.vornDesk = [this, id](const Context&) { return id(vornDesk); };
        r.anyDesk = [this, id](const Context&) { return id(anyDesk); };
        r.clock = &clock;
        return r;
    }
};

TEST(Collect, PrintsTheSnapshotAsIndentedJSON) {
    FakeReaders f;
    std::ostringstream out, err;
    ASSERT_EQ(runCollectOnce({}, out, err, f.Readers()), 0) << err.str();
    EXPECT_EQ(err.str(), "");

    const std::string text = out.str();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Compared as text because parsing would hide the indentation and the final newline.
    EXPECT_THAT(text, testing::StartsWith("{\n  \"collected_at\": \""));
    EXPECT_THAT(text,
                testing::HasSubstr("\n  \"cpu_percent\": 12.5,\n  \"ram\": {\n    \"total_mb\": 16384,"));
    EXPECT_THAT(text, testing::HasSubstr("\"percent\": 37.5\n"));

    auto j = ParseJson(text);
    ASSERT_TRUE(j) << j.error().Text();
    std::vector<std::string> keys;
    // The expected order is not alphabetical (ram comes before disks), so this also checks that
    // the keys stay in the order they were printed.
    for (const auto& [k, v] : j->items()) keys.push_back(k);
    // No events and no remote-access tool: their keys are left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"collected_at", "cpu_percent", "ram", "disks"}));
    // Half a second is printed as .5, without the trailing zeros of its nanoseconds.
    EXPECT_EQ((*j)["collected_at"], "2025-03-01T14:05:09.5Z");
    EXPECT_EQ((*j)["disks"][0]["volume"], "C:");

    // The readings run under the 30-second limit.
    ASSERT_TRUE(f.remaining);
    // A range and not an exact value, since some time may pass between setting the deadline and
    // the first reading.
    EXPECT_GT(*f.remaining, std::chrono::seconds(29));
    EXPECT_LE(*f.remaining, std::chrono::seconds(30));
}

TEST(Collect, EventsOfTheWindowAndTheRemoteAccessNumbersAreIncluded) {
    FakeReaders f;
    f.events = {collector::EventEntry{.time = Time::FromUnix(1735700000, 0),
                                      .channel = "System",
                                      .level = "Error",
                                      .eventID = 7,
                                      .source = "disk",
                                      .message = "falha"}};
    f.vornDesk = "123 456 789";
    std::ostringstream out, err;
    ASSERT_EQ(runCollectOnce({"-since", "2h"}, out, err, f.Readers()), 0) << err.str();
    // The command passes a limit of 200 events to the reader.
    EXPECT_EQ(f.max, 200);
    // The window is counted back from the injected clock: 14:05:09.5 less two hours is 12:05:09.5.
    EXPECT_TRUE(f.since.Equal(kNow.Add(-std::chrono::hours(2)))) << f.since.RFC3339Nano();
    auto j = ParseJson(out.str()).value();
    EXPECT_EQ(j["event_logs"][0]["source"], "disk");
    EXPECT_EQ(j["vorndesk_id"], "123 456 789");
    // A reader that fails for want of an installed tool drops its key and does not fail the
    // collection, unlike the event error below.
    EXPECT_FALSE(j.contains("anydesk_id"));

    f.eventErr = Error("collector: eventlog: EvtQuery: negado");
    std::ostringstream out2, err2;
    EXPECT_EQ(runCollectOnce({}, out2, err2, f.Readers()), 1);
    EXPECT_EQ(out2.str(), "");
    // The command puts "eventlog: " before the reader's own text, which already names it, so the
    // word appears twice.
    EXPECT_EQ(err2.str(), "erro na coleta: eventlog: collector: eventlog: EvtQuery: negado\n");
}

TEST(Collect, NoVolumesPrintsAnEmptyList) {
    FakeReaders f;
    f.disks = std::vector<DiskStats>{};
    std::ostringstream out, err;
    ASSERT_EQ(runCollectOnce({"-since", "2h"}, out, err, f.Readers()), 0) << err.str();
    // Unlike the event list, an empty disk list keeps its key, and it is printed as [] on one
    // line.
    EXPECT_THAT(out.str(), testing::HasSubstr("\n  \"disks\": []\n}\n"));
}

TEST(Collect, StopsAtTheFirstFailureAndPrintsNothingOnStandardOutput) {
    struct Case {
        const char* name;
        bool cpu, ram, disk;  // which reader fails
        const char* err;
        int wantCalls[3];
    };
    // The readings go in the order cpu, ram, disk. The first two rows also set an error on the
    // next reader, to show that the first failure is the one reported and that the later reader is
    // not called: for cpu the counts are 1, 0, 0.
    const Case cases[] = {
        {"cpu", true, true, false, "erro na coleta: cpu: collector: cpu percent: falhou\n", {1, 0, 0}},
        {"ram", false, true, true, "erro na coleta: ram: collector: ram: falhou\n", {1, 1, 0}},
        {"disk", false, false, true, "erro na coleta: disk: collector: disk partitions: falhou\n", {1, 1, 1}},
    };
    for (const auto& c : cases) {
        FakeReaders f;
        if (c.cpu) f.cpuErr = Error("collector: cpu percent: falhou");
        if (c.ram) f.ramErr = Error("collector: ram: falhou");
        if (c.disk) f.diskErr = Error("collector: disk partitions: falhou");
        std::ostringstream out, err;
        EXPECT_EQ(runCollectOnce({}, out, err, f.Readers()), 1) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
        EXPECT_EQ(err.str(), c.err) << c.name;
        EXPECT_EQ(f.cpuCalls, c.wantCalls[0]) << c.name;
        EXPECT_EQ(f.ramCalls, c.wantCalls[1]) << c.name;
        EXPECT_EQ(f.diskCalls, c.wantCalls[2]) << c.name;
    }
}

TEST(Collect, WrappedErrorsKeepTheirIdentity) {
    FakeReaders f;
    f.diskErr = ErrDeadlineExceeded;
    auto scope = WithCancel(Context::Background());
    // Called directly because runCollectOnce gives back just a code and text, while the identity
    // of the error is visible in the returned result.
    auto s = collectSnapshot(scope.Ctx(), std::chrono::hours(24), f.Readers());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "disk: context deadline exceeded");
    EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded));
}

TEST(Collect, FlagErrorsAndHelp) {
    // Shared by both blocks, so the count at the end covers the bad flag and the help request
    // together.
    FakeReaders f;
    {
        std::ostringstream out, err;
        // Bad usage returns 2, apart from the 1 of a failed collection, and the usage text goes to
        // standard error.
        EXPECT_EQ(runCollectOnce({"-since", "duas horas"}, out, err, f.Readers()), 2);
        EXPECT_EQ(out.str(), "");
        EXPECT_THAT(err.str(), testing::HasSubstr("janela de busca de eventos de erro"));
    }
    {
        std::ostringstream out, err;
        EXPECT_EQ(runCollectOnce({"-h"}, out, err, f.Readers()), 0);
        EXPECT_EQ(out.str(), "");
        EXPECT_THAT(err.str(), testing::HasSubstr("-since"));
    }
    EXPECT_EQ(f.cpuCalls, 0);
}

// The command word reaches the real readings of this machine.
TEST(Collect, CommandLineRunsTheRealReadings) {
    std::ostringstream out, err;
    const int rc = Main({"collect"}, out, err, {});
    // Just this one failure leads to a skip; another error, or the same code with different text,
    // still fails the test.
    if (rc == 1 && err.str().starts_with("erro na coleta: eventlog: collector: eventlog: EvtQuery")) {
        GTEST_SKIP() << "this system cannot query the event log (Wine has no EvtQuery): " << err.str();
    }
    ASSERT_EQ(rc, 0) << err.str();
    auto j = ParseJson(out.str());
    ASSERT_TRUE(j) << j.error().Text();
    // Real figures differ between machines, so the checks stop at what holds on each: some memory
    // and a list of disks.
    EXPECT_GT((*j)["ram"]["total_mb"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE((*j)["disks"].is_array());
}

}  // namespace
}  // namespace vorn::agent
