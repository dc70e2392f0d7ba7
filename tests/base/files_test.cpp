/*
 * Checks the writing, reading and removal of files in real temporary directories. Atomic writes
 * are judged by the content read back, by the error text and by the directory listing, where a
 * forgotten temporary file would show up. Existing files are mostly prepared with Put, which goes
 * through the standard library and not through the functions being checked.
 */
#include "base/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/support/temp_dir.hpp"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lists only the entries directly in dir. The set makes comparisons independent of the listing
// order, which the file system does not fix.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(PathToUTF8(e.path().filename()));
    return names;
}

// Binary mode keeps Windows from turning "\n" into "\r\n". The temporary stream closes at the end
// of the statement, so the data is in the file before the caller goes on.
void Put(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// Binary content with line breaks and NULs (a text-mode translation would change it) and longer than
// one write or read chunk.
std::string Binary(std::size_t n) {
    std::string s;
    // The modulus keeps the index on the six written characters; the NUL at index 4 is data, while
    // the literal's own terminator at index 6 is left out.
    for (std::size_t i = 0; i < n; ++i) s += "ab\r\n\0\xff"[i % 6];
    return s;
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesOnlyTheTarget) {
    struct Case {
        const char* name;
        std::optional<std::string> old;
        std::string data;
    };
    // The 5000 old bytes under a five-byte text would leave a tail if the target were overwritten
    // without being cut.
    const Case cases[] = {
        {"new file", std::nullopt, "conteúdo"},
        {"shorter over longer", std::string(5000, 'o'), "curto"},
        {"empty over content", "antigo", ""},
        {"binary, several chunks", "antigo", Binary(300 * 1024)},
    };
    // Content and clean-up must come out the same whether or not the data is synced.
    for (const auto durability : {Durability::kSynced, Durability::kUnsynced}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (durability == Durability::kSynced ? " (synced)" : " (unsynced)"));
            // Each case gets its own directory, so the listing at the end cannot show files of an
            // earlier case.
            test::TempDir dir;
            const auto target = dir.Path() / "estado.json";
            if (c.old) Put(target, *c.old);
            ASSERT_TRUE(WriteFileAtomic(target, c.data, {}, {}, durability).has_value());
            auto got = ReadFile(target);
            ASSERT_TRUE(got.has_value()) << got.error().Text();
            EXPECT_EQ(*got, c.data);
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"estado.json"});
        }
    }
}

TEST(WriteFileAtomic, TempDirElsewhereOnTheSameVolume) {
    test::TempDir dir;
    const auto data = dir.Path() / "dados";
    const auto tmp = dir.Path() / "tmp";
    fs::create_directories(data);
    fs::create_directories(tmp);
    Put(data / "fila.json", "velho");
    ASSERT_TRUE(WriteFileAtomic(data / "fila.json", "novo", tmp).has_value());
    EXPECT_EQ(ReadFile(data / "fila.json").value_or("?"), "novo");
    EXPECT_EQ(Names(data), std::set<std::string>{"fila.json"});
    // The temporary file is made in this other folder, so a left-over would not be seen in the
    // listing of data.
    EXPECT_TRUE(Names(tmp).empty());
}

TEST(WriteFileAtomic, FailureReportsThePathAndLeavesNothing) {
    test::TempDir dir;
    Put(dir.Path() / "alvo", "antigo");
    struct Case {
        const char* name;
        fs::path target;
        fs::path tempDir;
    };
    // "alvo" is the only file present at the start. In the second case it is the target itself,
    // and its old content must survive the failed write.
    const Case cases[] = {
        {"target folder missing", dir.Path() / "falta" / "alvo", {}},
        {"temp folder missing", dir.Path() / "alvo", dir.Path() / "falta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = WriteFileAtomic(c.target, "novo", c.tempDir);
        ASSERT_FALSE(r.has_value());
        const std::string prefix = "gravar " + PathToUTF8(c.target) + ": ";
        EXPECT_THAT(r.error().Text(), StartsWith(prefix));
        // The prefix alone would pass the check above, so more than 15 further characters are
        // required as a sign that the system's reason follows.
        EXPECT_GT(r.error().Text().size(), prefix.size() + 15) << "no operating-system text";
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"alvo"});
        EXPECT_EQ(ReadFile(dir.Path() / "alvo").value_or("?"), "antigo");
    }
}

// Only the names WriteFileAtomic gives its temporary files are taken for one: a clean-up must never reach
// a file of another kind.
TEST(AtomicTempTarget, RecognisesOnlyTheTemporaryFilesOfAtomicWrites) {
    struct Case {
        const char* name;
        std::optional<std::string> target;
    };
    // The accepted form is a dot, the target name, a dot, 16 lower-case hex digits and ".tmp".
    // Only the last digit group is cut off, so a target whose own name ends in such a group, as in
    // the third row, keeps it.
    const Case cases[] = {
        {".state.json.0123456789abcdef.tmp", "state.json"},
        {".00000000000000000100.json.ffffffff00000000.tmp", "00000000000000000100.json"},
        {".a.b.0123456789abcdef.0123456789abcdef.tmp", "a.b.0123456789abcdef"},
        {".x.0123456789abcdef.tmp", "x"},
        {"..0123456789abcdef.tmp", std::nullopt},             // no target name
        {".0123456789abcdef.tmp", std::nullopt},              // no target name
        {"state.json.0123456789abcdef.tmp", std::nullopt},    // no leading dot
        {".state.json.0123456789ABCDEF.tmp", std::nullopt},   // upper case is never written
        {".state.json.0123456789abcde.tmp", std::nullopt},    // 15 digits
        {".state.json.0123456789abcdefa.tmp", std::nullopt},  // 17 digits after the dot
        {".state.json0123456789abcdef.tmp", std::nullopt},    // no dot before the digits
        {".state.json.0123456789abcdef.tmp.bak", std::nullopt},
        {".state.json.tmp", std::nullopt},
        {"notas.tmp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AtomicTempTarget(c.name), c.target) << c.name;
}

TEST(RemoveFileIfHolds, DeletesOnlyTheFileThatStillHoldsTheContent) {
    test::TempDir dir;
    const fs::path f = dir.Path() / "broker.json";
    struct Case {
        const char* held;  // nullptr: no file
        bool deleted;
    };
    // The content must match as a whole: a longer text that begins with "meu" stays, and so does
    // an empty file. A missing file counts as success with the answer false, not as an error.
    for (const auto& c : {Case{"meu", true}, Case{"outro", false}, Case{"meu e mais", false}, Case{"", false},
                          Case{nullptr, false}}) {
        if (c.held != nullptr) {
            ASSERT_TRUE(WriteFileAtomic(f, c.held).has_value());
        }
        auto r = RemoveFileIfHolds(f, "meu");
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(*r, c.deleted) << (c.held ? c.held : "(sem arquivo)");
        EXPECT_EQ(fs::exists(f), c.held != nullptr && !c.deleted);
        // Clears what a refused deletion left behind, so the nullptr case starts without a file.
        // Removing a missing file is no error for std::filesystem.
        fs::remove(f);
    }
}

TEST(WriteFileInPlace, TruncatesAndReportsErrors) {
    test::TempDir dir;
    const auto target = dir.Path() / "log.txt";
    Put(target, std::string(1000, 'z'));
    ASSERT_TRUE(WriteFileInPlace(target, "curto").has_value());
    EXPECT_EQ(ReadFile(target).value_or("?"), "curto");

    // A missing parent folder is reported and not created.
    auto r = WriteFileInPlace(dir.Path() / "falta" / "log.txt", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), StartsWith("gravar "));
}

TEST(ReadFileCapped, AcceptsUpToTheCapAndRejectsMore) {
    test::TempDir dir;
    struct Case {
        std::size_t size;
        std::uintmax_t max;
        bool ok;
    };
    // The cap is inclusive: 10 bytes pass a cap of 10 and 11 do not, and a cap of 0 still admits
    // an empty file. The 200 KiB pair repeats the same edge for a larger file.
    const Case cases[] = {
        {0, 0, true},
        {10, 10, true},
        {11, 10, false},
        {200 * 1024, 200 * 1024, true},
        {200 * 1024 + 1, 200 * 1024, false},
        {1 << 20, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, cap " << c.max);
        const auto p = dir.Path() / "f";
        const auto data = Binary(c.size);
        // All cases reuse one name; std::ofstream empties an existing file on opening, so nothing
        // of the previous case remains.
        Put(p, data);
        auto r = ReadFileCapped(p, c.max);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, data);
        } else {
            EXPECT_THAT(r.error().Text(), StartsWith("ler " + PathToUTF8(p) + ": "));
        }
    }
}

TEST(ReadFile, ErrorsNameThePathAndTheCause) {
    test::TempDir dir;
    // The second path is the directory itself, which exists but cannot be read as a file. It must
    // give an error and not an empty text.
    for (const auto& p : {dir.Path() / "nao-existe", dir.Path()}) {
        SCOPED_TRACE(PathToUTF8(p));
        auto r = ReadFile(p);
        ASSERT_FALSE(r.has_value());
        const std::string prefix = "ler " + PathToUTF8(p) + ": ";
        EXPECT_THAT(r.error().Text(), StartsWith(prefix));
        EXPECT_GT(r.error().Text().size(), prefix.size() + 5) << "no operating-system text";
    }
}

TEST(Paths, UTF8NamesReachTheFileSystemUnchanged) {
    test::TempDir dir;
    const std::string name = "ação €.txt";
    const std::string full = PathToUTF8(dir.Path()) + "/" + name;
    // The path is joined as UTF-8 text first, so the conversion sees a complete path with a
    // non-ASCII name.
    const fs::path p = PathFromUTF8(full);
    EXPECT_EQ(PathToUTF8(p.filename()), name);
    ASSERT_TRUE(WriteFileAtomic(p, "dados").has_value());
    // Listed back by the file system, the name must be the same text, not code-page mojibake.
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{name});
    EXPECT_EQ(ReadFile(PathFromUTF8(full)).value_or("?"), "dados");
    auto r = ReadFile(PathFromUTF8(PathToUTF8(dir.Path()) + "/não-há.txt"));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), HasSubstr("não-há.txt"));
}

}  // namespace
}  // namespace vorn
