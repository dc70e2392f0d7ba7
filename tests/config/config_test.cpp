/*
 * Tests how the agent's settings get from config.json to their users and back. Load prepares the
 * data directory, reads and parses the file, then checks that an address is present and that it
 * passes the scheme rule; each stage has its own error prefix. Stored numbers are kept as read,
 * and only the interval accessors replace or limit them, so what Save writes loads back equal. The
 * rest covers the data directory itself, its place in the environment, and the clean-up of typed
 * enrolment codes.
 */
#include "config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/env_guard.hpp"

namespace vorn::config {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The data directory members come from DataDirTest. Each TEST_F body is a class derived from this
// one, so protected access is enough for it to use them.
class ConfigFile : public ::testing::Test, protected vorn::test::DataDirTest {
  protected:
    fs::path File() const { return dataDir_ / "config.json"; }
    // The path as error messages print it, so that expected texts can be built from it.
    std::string Shown() const { return PathToUTF8(File()); }
    // Returns void because ASSERT_TRUE expands to a plain return. The directory is made here since
    // a test writes its file before its first Load.
    void Put(std::string_view text) {
        fs::create_directories(dataDir_);
        ASSERT_TRUE(WriteFileInPlace(File(), text).has_value());
    }
};

TEST_F(ConfigFile, OnlyServerURLLoadsWithZeroIntervalsAndTheAccessorsGiveTheDefaults) {
    Put(R"({"server_url": "https://monitor.example.com"})");
    auto cfg = Load(dataDir_);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    // The intervals stay zero in the loaded object; the defaults exist only in the accessors.
    // Saving a loaded configuration therefore does not freeze today's defaults into the file.
    EXPECT_EQ(*cfg, Config{.ServerURL = "https://monitor.example.com"});
    EXPECT_EQ(cfg->MetricsInterval(), seconds(5));
    EXPECT_EQ(cfg->DiskInterval(), seconds(60));
    EXPECT_EQ(cfg->EventLogInterval(), seconds(20));
    EXPECT_EQ(cfg->UpdateCheckInterval(), seconds(3600));
    EXPECT_EQ(cfg->ResendInterval(), seconds(60));
}

TEST(ConfigIntervals, PositiveValuesAreUsedZeroAndNegativeTakeTheDefaultHugeOnesSaturate) {
    struct Case {
        std::int64_t stored;
        Duration metrics;
    };
    // 31,536,000 seconds (365 days) is still returned exactly, while 9,300,000,000 gives the
    // largest duration instead of wrapping to a negative one. For comparison, a signed 64-bit
    // count of nanoseconds ends near 9,223,372,036 seconds.
    for (const auto& c : {Case{1, seconds(1)}, Case{7, seconds(7)}, Case{86400 * 365, seconds(86400 * 365)},
                          Case{0, seconds(5)}, Case{-3, seconds(5)}, Case{INT64_MAX, Duration::max()},
                          Case{9'300'000'000, Duration::max()}}) {
        Config cfg{.MetricsIntervalSeconds = c.stored,
                   .DiskIntervalSeconds = c.stored,
                   .EventLogIntervalSeconds = c.stored,
                   .UpdateCheckIntervalSeconds = c.stored,
                   .ResendIntervalSeconds = c.stored};
        EXPECT_EQ(cfg.MetricsInterval(), c.metrics) << c.stored;
        if (c.stored > 0) {
            EXPECT_EQ(cfg.DiskInterval(), c.metrics);
            EXPECT_EQ(cfg.EventLogInterval(), c.metrics);
            EXPECT_EQ(cfg.UpdateCheckInterval(), c.metrics);
            EXPECT_EQ(cfg.ResendInterval(), c.metrics);
        } else {
            // Zero and negative values fall back to a default that differs per interval, so the 5
            // seconds expected for metrics cannot be reused here.
            EXPECT_EQ(cfg.ResendInterval(), seconds(60));
        }
    }
}

TEST_F(ConfigFile, ByteOrderMarkIsSkippedAndUnknownKeysIgnored) {
    Put("\xEF\xBB\xBF{\n  \"server_url\": \"http://192.168.1.10:8080\",\n  \"enroll_token\": \"ABCD2345\",\n"
        "  \"metrics_interval_seconds\": 9,\n  \"disk_interval_seconds\": -1,\n"
        "  \"eventlog_interval_seconds\": 30,\n  \"update_check_interval_seconds\": 7200,\n"
        "  \"extra\": {\"nested\": [1, 2, 3]}\n}");
    auto cfg = Load(dataDir_);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    // Positional values follow the field order: address, code, metrics, disk, event log, update
    // check. The -1 is stored as read, and the resend interval, absent from the file, stays zero.
    EXPECT_EQ(*cfg, (Config{"http://192.168.1.10:8080", "ABCD2345", 9, -1, 30, 7200}));
    EXPECT_EQ(cfg->DiskInterval(), seconds(60));
}

// The scheme rule ignores the spaces around the address when checking it, but the loaded value
// still has them, so code that uses ServerURL must expect them.
TEST_F(ConfigFile, TheAddressIsReturnedExactlyAsReadNotTrimmed) {
    Put(R"({"server_url": "  https://monitor.example.com/base  "})");
    auto cfg = Load(dataDir_);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    EXPECT_EQ(cfg->ServerURL, "  https://monitor.example.com/base  ");
}

TEST_F(ConfigFile, MissingFileIsAReadError) {
    // With the directory in place, only reading the file can fail.
    fs::create_directories(dataDir_);
    auto cfg = Load(dataDir_);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_THAT(cfg.error().Text(), StartsWith("config: ler " + Shown() + ": "));
    // The system's reason must follow the prefix. Its wording is left open and only its presence
    // is checked.
    EXPECT_GT(cfg.error().Text().size(), ("config: ler " + Shown() + ": ").size());
}

TEST_F(ConfigFile, BadFilesGiveTheParseErrorNeverACrash) {
    // 262,144 brackets that are never closed: a parser that calls itself once per level could run
    // out of stack here instead of reporting an error.
    const std::string deepOpen(1 << 18, '[');
    // Besides broken syntax, this holds well-formed JSON whose values have the wrong type: no
    // number is read from a string, 5.5 is not rounded, and a 20-digit count too big for 64 bits
    // is an error, not a saturated value. All of them must fail in the parsing stage, before the
    // address is looked at.
    const std::vector<std::string> bad = {
        "isto não é json",
        "",
        "{\"server_url\": \"https://a\x01.example.com\"}",  // raw control character inside a string
        "{\"server_url\": \"https://a.example.com\"}\x07",
        "{\"server_url\": \"https://a.example.com\xff\"}",  // not UTF-8
        R"({"server_url": 5})",
        R"({"server_url": ["https://a.example.com"]})",
        R"({"server_url": "https://a.example.com", "enroll_token": 12345678})",
        R"({"server_url": "https://a.example.com", "metrics_interval_seconds": "5"})",
        R"({"server_url": "https://a.example.com", "metrics_interval_seconds": 5.5})",
        R"({"server_url": "https://a.example.com", "disk_interval_seconds": true})",
        R"({"server_url": "https://a.example.com", "update_check_interval_seconds": 99999999999999999999})",
        R"(["https://a.example.com"])",
        R"("https://a.example.com")",
        "{\"server_url\": \"https://a.example.com\", \"x\": " + deepOpen + "}",
        std::string(4 << 20, 'x'),
    };
    for (const auto& text : bad) {
        Put(text);
        auto cfg = Load(dataDir_);
        // The texts run up to 4 MiB, so failure output shows only the first 80 bytes.
        ASSERT_FALSE(cfg.has_value()) << text.substr(0, 80);
        EXPECT_THAT(cfg.error().Text(), StartsWith("config: parsear " + Shown() + ": "))
            << text.substr(0, 80);
    }
}

TEST_F(ConfigFile, LargeButValidFilesLoad) {
    // 131,072 balanced levels and a 4 MiB string, both under unknown keys. Being ignored does not
    // exempt them from parsing, and neither depth nor size alone may make a valid file fail.
    const std::size_t depth = 1 << 17;
    Put(R"({"server_url": "https://a.example.com", "pad": ")" + std::string(4 << 20, 'p') + R"(", "deep": )" +
        std::string(depth, '[') + std::string(depth, ']') + "}");
    auto cfg = Load(dataDir_);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text().substr(0, 200);
    EXPECT_EQ(cfg->ServerURL, "https://a.example.com");
}

TEST_F(ConfigFile, EscapedControlCharacterInTheAddressFailsTheSchemeRule) {
    Put(R"({"server_url": "https://a\u0001b.example.com"})");
    auto cfg = Load(dataDir_);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_THAT(cfg.error().Text(), StartsWith("config: server_url inválida: "));
    EXPECT_THAT(cfg.error().Text(), HasSubstr("invalid control character"));
}

TEST_F(ConfigFile, EmptyOrNullAddressIsReportedAsMissingBeforeTheSchemeRule) {
    for (const char* text :
         {R"({"server_url": ""})", R"({"server_url": null, "enroll_token": "ftp://x"})", "{}", "null"}) {
        Put(text);
        auto cfg = Load(dataDir_);
        ASSERT_FALSE(cfg.has_value()) << text;
        EXPECT_EQ(cfg.error().Text(), "config: server_url ausente em " + Shown()) << text;
    }
}

TEST_F(ConfigFile, SchemeRuleErrorsPassThroughLoadUnchanged) {
    Put(R"({"server_url": "http://8.8.8.8"})");
    auto cfg = Load(dataDir_);
    ASSERT_FALSE(cfg.has_value());
    // Load adds no prefix of its own here, so the message reads the same as from a direct call to
    // conferirEsquema.
    EXPECT_EQ(cfg.error().Text(), conferirEsquema("http://8.8.8.8").error().Text());
}

TEST_F(ConfigFile, SaveWritesTwoSpaceIndentedKeysInOrderAndOmitsAnEmptyCode) {
    const Config withCode{"https://monitor.example.com", "ABCD2345", 5, 60, 20, 3600};
    ASSERT_TRUE(Save(dataDir_, withCode).has_value());
    // Exact text again: two-space indent, fixed key order and no newline at the end.
    EXPECT_EQ(ReadFile(File()).value(),
              "{\n"
              "  \"server_url\": \"https://monitor.example.com\",\n"
              "  \"enroll_token\": \"ABCD2345\",\n"
              "  \"metrics_interval_seconds\": 5,\n"
              "  \"disk_interval_seconds\": 60,\n"
              "  \"eventlog_interval_seconds\": 20,\n"
              "  \"update_check_interval_seconds\": 3600\n"
              "}");
    EXPECT_EQ(Load(dataDir_).value(), withCode);

    // An empty code leaves its key out, but the first four intervals are written even when zero,
    // and -4 is saved as stored, not as the default its accessor would give.
    const Config without{.ServerURL = "http://[fe80::1]/", .MetricsIntervalSeconds = -4};
    ASSERT_TRUE(Save(dataDir_, without).has_value());
    EXPECT_EQ(ReadFile(File()).value(),
              "{\n"
              "  \"server_url\": \"http://[fe80::1]/\",\n"
              "  \"metrics_interval_seconds\": -4,\n"
              "  \"disk_interval_seconds\": 0,\n"
              "  \"eventlog_interval_seconds\": 0,\n"
              "  \"update_check_interval_seconds\": 0\n"
              "}");
    EXPECT_EQ(Load(dataDir_).value(), without);

    // The resend interval, a tests' setting, is written only when set, after the others.
    const Config resend{.ServerURL = "https://monitor.example.com", .ResendIntervalSeconds = 2};
    ASSERT_TRUE(Save(dataDir_, resend).has_value());
    EXPECT_EQ(ReadFile(File()).value(),
              "{\n"
              "  \"server_url\": \"https://monitor.example.com\",\n"
              "  \"metrics_interval_seconds\": 0,\n"
              "  \"disk_interval_seconds\": 0,\n"
              "  \"eventlog_interval_seconds\": 0,\n"
              "  \"update_check_interval_seconds\": 0,\n"
              "  \"resend_interval_seconds\": 2\n"
              "}");
    EXPECT_EQ(Load(dataDir_).value(), resend);
    // Nothing is left behind by the replacement.
    std::vector<fs::path> names;
    // Lists the whole directory, so a temporary file left by any of the three saves would show up
    // next to config.json.
    for (const auto& e : fs::directory_iterator(dataDir_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"config.json"});
}

TEST_F(ConfigFile, SaveRefusesTextThatIsNotUTF8) {
    auto r = Save(dataDir_, Config{.ServerURL = "https://a.example.com/\xff"});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), StartsWith("config: serializar: "));
    // The text is refused before a file is created, so a failed save does not leave a partial
    // configuration.
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigFile, DataDirectoryThatCannotBeCreatedFailsEveryCaller) {
    // The data directory's parent is a file, so the data directory cannot exist.
    const fs::path blocker = scratch_.Path() / "file";
    ASSERT_TRUE(WriteFileInPlace(blocker, "x").has_value());
    const fs::path blocked = blocker / "VornAgent";
    const std::string prefix = "config: criar diretório de dados: ";
    EXPECT_THAT(Dir(blocked).error().Text(), StartsWith(prefix));
    EXPECT_THAT(Path(blocked, "config.json").error().Text(), StartsWith(prefix));
    // The prefix is that of the directory step, not the read error, which shows that Load sets up
    // the directory before it tries to open the file.
    EXPECT_THAT(Load(blocked).error().Text(), StartsWith(prefix));
    EXPECT_THAT(Save(blocked, Config{.ServerURL = "https://a.example.com"}).error().Text(),
                StartsWith(prefix));
    EXPECT_THAT(Harden(blocked).error().Text(), StartsWith(prefix));
}

TEST_F(ConfigFile, DirCreatesMissingParentsAndPathJoinsTheName) {
    const fs::path dados = scratch_.Path() / "a" / "b" / "VornAgent";
    auto dir = Dir(dados);
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    EXPECT_EQ(*dir, dados);
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(Path(dados, "agent.log").value(), dados / "agent.log");
}

TEST_F(ConfigFile, ConcurrentFirstCallsOfDirAllSucceed) {
    const fs::path dados = scratch_.Path() / "concurrent" / "VornAgent";
    // Each slot starts as a failure, so one that no thread filled cannot pass for success.
    std::vector<Result<fs::path>> results(8, Fail(Error("not run")));
    {
        // Leaving this block joins the jthreads, so the results are read only once all writes are
        // done. Each thread writes just its own element, and the vector does not grow meanwhile,
        // which keeps the references valid.
        std::vector<std::jthread> threads;
        for (auto& r : results) threads.emplace_back([&r, &dados] { r = Dir(dados); });
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(*r, dados);
    }
}

// The one reading of the environment: VornAgent under ProgramData, or under the platform's default folder
// when the variable is unset or empty.
TEST(Locations, TheDataDirectoryComesFromProgramData) {
    const fs::path root = fs::temp_directory_path() / "vorn-programdata";
    {
        vorn::test::EnvGuard env("ProgramData", PathToUTF8(root).c_str());
        EXPECT_EQ(DataDirFromEnvironment(), root / "VornAgent");
        EXPECT_EQ(LocationsFromEnvironment().dataDir, root / "VornAgent");
    }
    // A null pointer stands for the unset variable and an empty string for the empty one. The cast
    // gives both list elements the same type, without which the list's type could not be deduced.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        vorn::test::EnvGuard env("ProgramData", unset);
        EXPECT_EQ(DataDirFromEnvironment(), PathFromUTF8(vorn::test::kDefaultProgramData) / "VornAgent");
    }
}

TEST_F(ConfigFile, HardenWithoutACredentialFileSucceeds) {
    ASSERT_TRUE(Harden(dataDir_).has_value());
    // Writing here needs the data directory to exist after the first Harden; the second call then
    // runs with a credential file present.
    ASSERT_TRUE(WriteFileInPlace(dataDir_ / "credentials.dat", "secret").has_value());
    auto r = Harden(dataDir_);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
}

// Characters outside the alphabet are dropped, never replaced by a lookalike: 0 does not become O,
// and 1 does not become I. L stays, as 1ijl-IJLZ giving JLJLZ shows.
TEST(NormalizarCodigo, KeepsOnlyTheAlphabetUppercased) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const auto& c : {
             Case{"abcd-efgh", "ABCDEFGH"},
             Case{"  2345-6789\t\n", "23456789"},
             Case{"k7m2 p9qr", "K7M2P9QR"},
             Case{"AB0D-EFOH", "ABDEFH"},  // 0 and O dropped
             Case{"1ijl-IJLZ", "JLJLZ"},   // 1 and I dropped
             Case{"ÁBCD-ÉFGH", "BCDFGH"},  // non-ASCII letters dropped
             Case{"a.b,c;d!e?f/g_h", "ABCDEFGH"},
             Case{"", ""},
         }) {
        EXPECT_EQ(NormalizarCodigo(c.in), c.out) << c.in;
    }
    // Dropping makes a mistyped code too short, so its length reveals the mistake: abcd-efgh keeps
    // the full length, while AB0D-EFOH shrinks to the six characters ABDEFH.
    EXPECT_EQ(NormalizarCodigo("abcd-efgh").size(), kCodeLength);
    EXPECT_NE(NormalizarCodigo("AB0D-EFOH").size(), kCodeLength);
}

}  // namespace
}  // namespace vorn::config
