/*
 * Runs the rotating log writer, and the loggers built on it, against real files in a temporary
 * folder, and checks the line format through an in-memory writer. Most file tests first fill the
 * log to a chosen distance from a size limit, then open it, so the writer starts from the size it
 * finds and a few short writes are enough to cross the limit. The results are read back from disk:
 * the current log, the one previous generation, and the names in the folder.
 */
#include "logging/logging.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/time.hpp"
#include "tests/logging/file_cap.hpp"
#include "tests/support/env_guard.hpp"

namespace vorn::logging {
namespace {

using ::testing::StartsWith;

constexpr std::int64_t kLimit = RotatingWriter::kLimit;
// Used with regex_match, which must consume the whole text, so it accepts exactly one complete
// line: a cut line has no closing break, and two joined lines have a break in the middle.
const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [^\n]*\n)");

// The lines of `text`, each with its line break; text after the last line break is a line of its own.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Counts the line break as part of the line: "a\nb" gives "a\n" and then "b", and an empty
        // text gives no lines.
        const auto n = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

class LogFolder : public ::testing::Test {
  protected:
    // The random eight-digit suffix keeps test runs on the same machine out of each other's
    // folders.
    LogFolder()
        : dir_(fs::temp_directory_path() / fmt::format("vorn-logging-{:08x}", std::random_device{}())) {
        fs::create_directories(dir_);
    }
    ~LogFolder() override {
        // The error_code form keeps a failed cleanup from throwing out of the destructor. Writers
        // and loggers are locals of the test body, so they are already destroyed here.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path Log() const { return dir_ / "agent.log"; }
    fs::path Previous() const { return dir_ / "agent.log.1"; }
    std::string Read(const fs::path& p) const { return ReadFile(p).value(); }
    // A log of `size` bytes: full lines of filler, the last one cut to fit.
    void Prefill(std::int64_t size) const {
        std::string text(static_cast<std::size_t>(size), 'x');
        // Breaks fall at offsets 99, 199 and so on. A size of 250 gives two full lines and 50
        // bytes with no break, so the filler may end in the middle of a line.
        for (std::size_t i = 99; i < text.size(); i += 100) text[i] = '\n';
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(WriteFileInPlace(Log(), text).has_value());
    }
    std::unique_ptr<RotatingWriter> OpenWriter() const {
        auto w = RotatingWriter::Open(Log());
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // result that holds a writer. After a failure the caller gets null, which is why each test
        // asserts the pointer before using it.
        EXPECT_TRUE(w.has_value()) << w.error().Text();
        return w ? std::move(*w) : nullptr;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(PathToUTF8(e.path().filename()));
        // Directory iteration has no set order; sorting lets the names be compared with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(LogFolder, ALineThatReachesExactlyTheLimitIsAppendedOneByteMoreRotates) {
    Prefill(kLimit - 100);
    auto w = OpenWriter();
    ASSERT_TRUE(w);
    const std::string fits(99, 'a');
    // 99 letters and the break are exactly the 100 bytes left, so the file ends at kLimit without
    // rotating.
    ASSERT_EQ(w->Write(fits + "\n").value(), 100u);
    EXPECT_EQ(fs::file_size(Log()), static_cast<std::uintmax_t>(kLimit));
    EXPECT_FALSE(fs::exists(Previous()));

    // One more byte would make kLimit + 1, so the full file moves to agent.log.1 first and the new
    // log holds just this byte.
    ASSERT_EQ(w->Write("b").value(), 1u);
    EXPECT_EQ(fs::file_size(Previous()), static_cast<std::uintmax_t>(kLimit));
    EXPECT_TRUE(Read(Previous()).ends_with(fits + "\n"));
    EXPECT_EQ(Read(Log()), "b");
}

TEST_F(LogFolder, ALineLongerThanTheRoomLeftStartsANewFileHoldingIt) {
    Prefill(kLimit - 300);
    const std::string before = Read(Log());
    auto w = OpenWriter();
    ASSERT_TRUE(w);
    // 401 bytes against 300 of room: the line is not split across the files, and the old file
    // keeps exactly the content it had.
    const std::string line = std::string(400, 'm') + "\n";
    ASSERT_EQ(w->Write(line).value(), line.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole log files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(Read(Previous()) == before);
    EXPECT_EQ(Read(Log()), line);
}

TEST_F(LogFolder, ThePreviousGenerationIsReplacedAndThereIsNeverASecond) {
    ASSERT_TRUE(WriteFileInPlace(Previous(), "oldest").has_value());
    Prefill(kLimit);
    auto w = OpenWriter();
    ASSERT_TRUE(w);
    for (int generation = 0; generation < 2; ++generation) {
        const std::string big(static_cast<std::size_t>(kLimit - 10), static_cast<char>('a' + generation));
        // Rotates in both rounds. The log is full in the first; in the second it holds the 20
        // bytes of the round before, and 20 + kLimit - 10 is 10 over the limit. The file this
        // moves aside is itself replaced by the rotation below.
        ASSERT_TRUE(w->Write(big).has_value());
        ASSERT_TRUE(w->Write(std::string(20, 'z')).has_value());  // forces the next rotation
        EXPECT_TRUE(Read(Previous()) == big);
        EXPECT_EQ(Read(Log()), std::string(20, 'z'));
        EXPECT_EQ(Files(), (std::vector<std::string>{"agent.log", "agent.log.1"}));
    }
}

TEST_F(LogFolder, AFailedRotationLosesThatLineAndTheNextLineTriesAgain) {
    Prefill(kLimit - 10);
    auto w = OpenWriter();
    ASSERT_TRUE(w);
    // Move the open log aside and leave a folder in its place, with a non-empty folder as the previous
    // generation, so the rotation can neither clear the way nor open a new file.
    fs::rename(Log(), dir_ / "moved.log");
    fs::create_directories(Log());
    // The entry inside matters: an empty folder could be removed with a plain delete, which would
    // clear the way for the rotation.
    fs::create_directories(Previous() / "keep");

    // 33 bytes against 10 of room, so this write must rotate before anything is stored.
    auto lost = w->Write("a line longer than the room left\n");
    ASSERT_FALSE(lost.has_value());
    EXPECT_THAT(lost.error().Text(), StartsWith("open " + PathToUTF8(Log()) + ": "));

    // Only the log's own place is cleared; the folder at agent.log.1 stays. The next write must
    // therefore manage to open a new file even though the previous generation still cannot be
    // replaced.
    fs::remove_all(Log());
    auto next = w->Write("next line\n");
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_EQ(Read(Log()), "next line\n");
    // The size is unchanged, so neither line went to the old file through a handle still open on
    // it.
    EXPECT_EQ(fs::file_size(dir_ / "moved.log"), static_cast<std::uintmax_t>(kLimit - 10));
}

TEST_F(LogFolder, ALineTheDiskHasNoRoomForLeavesNothingAndTheNextLineStartsClean) {
    // Must outlive the writes below, since destroying it may lift the cap. The cap has to lie at
    // least 50 bytes under kLimit, or the refused line would cause a rotation instead of a failed
    // write.
    auto cap = test::FileCap::Get();
    if (!cap) GTEST_SKIP() << "no file size cap here; see logging_test_full_disk";
    Prefill(cap->Bytes() - 150);
    const std::string before = Read(Log());
    auto w = OpenWriter();
    ASSERT_TRUE(w);
    const std::string fits = std::string(99, 'a') + "\n";
    ASSERT_EQ(w->Write(fits).value(), fits.size());

    // 50 bytes of room left: the disk takes half of this line and then refuses the rest.
    auto refused = w->Write(std::string(99, 'b') + "\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().Text(), StartsWith("write " + PathToUTF8(Log()) + ": "));
    // The 50 bytes that did fit are gone again: the size is back to cap - 150 + 100.
    EXPECT_EQ(fs::file_size(Log()), static_cast<std::uintmax_t>(cap->Bytes() - 50));

    // Two bytes fit in the 50 still free, so the same writer recovers without being reopened, and
    // the line follows the last complete one directly.
    auto next = w->Write("c\n");
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_TRUE(Read(Log()) == before + fits + "c\n");
}

TEST_F(LogFolder, OpeningFailsWhenTheLogCannotBeCreated) {
    fs::create_directories(Log());  // a folder where the file should be
    auto w = RotatingWriter::Open(Log());
    ASSERT_FALSE(w.has_value());
    EXPECT_THAT(w.error().Text(), StartsWith("open " + PathToUTF8(Log()) + ": "));
    auto logger = NewFile(Log(), false);
    ASSERT_FALSE(logger.has_value());
    // NewFile passes the writer's error on with no prefix of its own.
    EXPECT_EQ(logger.error().Text(), w.error().Text());
}

TEST_F(LogFolder, NewLogsToTheDataDirectoryAndFailsWhenItCannotBeMade) {
    {
        auto logger = New(dir_ / "VornAgent", false);
        ASSERT_TRUE(logger.has_value()) << logger.error().Text();
        (*logger)->Print("olá");
        // Read while the logger is still open, so a line has to be in the file as soon as Print
        // returns.
        EXPECT_TRUE(std::regex_match(Read(dir_ / "VornAgent" / "agent.log"), kLine));
    }
    ASSERT_TRUE(WriteFileInPlace(dir_ / "file", "x").has_value());
    // The parent is a regular file, so the folder cannot be created whatever the user's rights
    // are.
    auto logger = New(dir_ / "file" / "VornAgent", false);
    ASSERT_FALSE(logger.has_value());
    EXPECT_THAT(logger.error().Text(), StartsWith("config: criar diretório de dados: "));
}

TEST_F(LogFolder, ConcurrentLinesStayWholeAcrossARotation) {
    Prefill(kLimit - 4000);
    auto logger = NewFile(Log(), false);
    ASSERT_TRUE(logger.has_value()) << logger.error().Text();
    constexpr int kThreads = 4;
    // Each line is 46 bytes: 26 of stamp, a space, 18 of message and the break. The 400 lines make
    // 18400 bytes, far over the 4000 left, so a rotation happens after 86 of them. The rest must
    // fit in one new file, as a second rotation would discard lines.
    constexpr int kLines = 100;
    {
        // The threads are joined when this scope ends, so all writes are finished before the files
        // are read, and the captures by reference stay valid. The loop variable t is captured by
        // value because it changes while threads run.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) (*logger)->Logf("tarefa {} linha {:03}", t, i);
            });
        }
    }
    ASSERT_TRUE(fs::exists(Previous()));
    // Neither file holds part of a line.
    EXPECT_TRUE(Read(Previous()).ends_with('\n'));
    // The new file opens with a complete line, so no tail of a line was carried over the rotation.
    EXPECT_TRUE(std::regex_match(splitLines(Read(Log())).front(), kLine));
    std::string all = Read(Previous()) + Read(Log());
    // Removed by byte count rather than by line, because the filler may lack a final break and
    // then shares a line with the first message.
    all.erase(0, static_cast<std::size_t>(kLimit - 4000));  // the filler
    const auto lines = splitLines(all);
    std::set<std::string> seen;
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLine)) << line;
        // Without the stamp, a message written twice at different times counts once. Together the
        // two sizes below show that no line was lost and none repeated.
        seen.insert(std::string(StripStamp(line)));
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogFolder, InteractiveLinesGoToTheFileAndThenUnchangedToStandardOutput) {
    auto logger = NewFile(Log(), true);
    ASSERT_TRUE(logger.has_value()) << logger.error().Text();
    // Only one capture of standard output can be active at a time, so each must be collected
    // before the next begins.
    testing::internal::CaptureStdout();
    (*logger)->Print("primeira");
    (*logger)->Logf("ATENÇÃO: {} de {}", 2, 3);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, Read(Log()));
    const auto lines = splitLines(shown);
    ASSERT_EQ(lines.size(), 2u) << shown;
    EXPECT_TRUE(std::regex_match(lines[0], kLine));
    EXPECT_EQ(StripStamp(lines[0]), "primeira");
    EXPECT_EQ(StripStamp(lines[1]), "ATENÇÃO: 2 de 3");

    auto quiet = NewFile(dir_ / "quiet.log", false);
    ASSERT_TRUE(quiet.has_value());
    testing::internal::CaptureStdout();
    (*quiet)->Print("só no arquivo");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(Read(dir_ / "quiet.log").ends_with(" só no arquivo\n"));
}

TEST(Logger, EachLineIsTheLocalTimeWithMicrosecondsASpaceAndTheMessageInOneWrite) {
    auto mem = std::make_shared<MemoryWriter>();
    Logger logger(mem);
    const std::string before = Time::Now().LocalLogStamp();
    logger.Print("uma");
    logger.Print("duas\n");  // already ended: no second line break
    logger.Print("três\nlinhas");
    logger.Logf("ponte local do suporte indisponível: {}", "porta ocupada");
    const std::string after = Time::Now().LocalLogStamp();

    // One entry per call, even for the message with a break inside, so stamp and text reach the
    // writer together.
    const auto lines = mem->Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        // kLine would reject the message that contains a line break; this pattern lets breaks
        // through in the middle.
        EXPECT_TRUE(
            std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [\s\S]*\n)")))
            << line;
        // 10 characters of date, a space, 8 of time and 7 of fraction. The fields are zero-padded
        // and run from year to microsecond, so comparing the strings compares the times.
        const std::string stamp = line.substr(0, 26);
        EXPECT_LE(before, stamp);
        EXPECT_GE(after, stamp);
        EXPECT_FALSE(line.ends_with("\n\n")) << line;
    }
    EXPECT_EQ(mem->Messages(),
              (std::vector<std::string>{"uma", "duas", "três\nlinhas",
                                        "ponte local do suporte indisponível: porta ocupada"}));
}

TEST(Logger, StandardOutputLoggerStampsDateAndTimeToTheSecond) {
    auto logger = NewStdout();
    testing::internal::CaptureStdout();
    logger->Print("serviço instalado");
    const std::string shown = testing::internal::GetCapturedStdout();
    // The space must come right after the seconds, so a stamp with a fraction does not match.
    EXPECT_TRUE(
        std::regex_match(shown, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} serviço instalado\n)")))
        << shown;
}

TEST(Logger, StripStampLeavesTheMessage) {
    EXPECT_EQ(StripStamp("2025/03/01 14:05:09.123456 olá\n"), "olá");
    EXPECT_EQ(StripStamp("2025/03/01 14:05:09 olá\n"), "olá");
    EXPECT_EQ(StripStamp("sem carimbo\n"), "sem carimbo");
    // A date without a time is not a stamp and stays as it is.
    EXPECT_EQ(StripStamp("2025/03/01"), "2025/03/01");
}

}  // namespace
}  // namespace vorn::logging
