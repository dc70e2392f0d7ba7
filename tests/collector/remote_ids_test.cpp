/*
 * Checks how the number of an installed remote tool is found: by running its program, or else from
 * its configuration files. A RemoteTool value holds the places, names and file reader for one
 * tool; the tests try the readers, the search for the executable and the program run one by one,
 * then RemoteToolID, which chains them. Folders live in a TempDir, the registry is a fake, and the
 * program is a stub that takes its behaviour from the VORN_STUB variable. Several tests add files
 * step by step, so each check depends on what was written before it.
 */
#include "collector/remote_ids.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/files.hpp"
#include "tests/collector/fake_uninstall_registry.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

using namespace std::chrono_literals;

// With the two roots below, these keys give the search order that the uninstall test fixes:
// machine native view, machine 32-bit view, then current user.
constexpr const char* kNative = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kWow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr auto kHKLM = RegistryRoot::LocalMachine;
constexpr auto kHKCU = RegistryRoot::CurrentUser;

// The order is a priority: within a folder, the first file that yields a number wins and later
// names are not used.
const std::vector<std::string> kVornDeskFiles = {"VornDesk2.toml", "VornDesk.toml", "RustDesk2.toml",
                                                 "RustDesk.toml"};

// The tag goes into error texts. The uninstall word is in lower case yet has to match names such
// as "VornDesk 1.2" and "{GUID}-vorndesk", so it is compared without regard to case and anywhere
// in the name.
RemoteTool vornDesk(std::vector<Place> installs, std::vector<Place> configs) {
    return RemoteTool{.tag = "vorndesk",
                      .exeName = "tool.exe",
                      .installs = std::move(installs),
                      .uninstallWord = "vorndesk",
                      .configs = std::move(configs),
                      .configFiles = kVornDeskFiles,
                      .readID = readIDFromToml};
}

// Puts a copy of the stub program at `dir`/tool.exe.
fs::path installStub(const fs::path& dir) {
    fs::create_directories(dir);
    fs::path exe = dir / "tool.exe";
    fs::copy_file(PathFromUTF8(vorn::test::kStubTool), exe, fs::copy_options::overwrite_existing);
    // Adds the execute bit and leaves the others alone; on POSIX systems the stub could not be
    // started without it.
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    return exe;
}

// --- configuration files ---

TEST(RemoteIDConfig, VornDeskTomlLines) {
    // 71680 characters, more than the reader accepts in one line. It is used before the id, which
    // it hides, and after the id, where it does no harm.
    const std::string longLine(70 * 1024, 'x');
    const struct {
        const char* name;
        std::string content;
        const char* want;  // nullptr: no number
    } cases[] = {
        {"quotes stripped, inner spaces kept", "id = '123 456 789'\n", "123 456 789"},
        {"key any case, sections ignored", "[options]\nrendezvous = 'x'\nID=\"987654321\"\n", "987654321"},
        {"empty value skipped", "id = ''\nid = \"\"\nid=42\n", "42"},
        {"windows line ends", "a=b\r\n  id =  7 \r\n", "7"},
        {"only the exact key", "identity = 5\npassword = id\n", nullptr},
        {"no equals sign", "id 5\n", nullptr},
        {"value may hold =", "id = a=b\n", "a=b"},
        {"last line without line break", "x=1\nid=99", "99"},
        {"a too long line ends the file", longLine + "\nid = 1\n", nullptr},
        {"lines before a too long one count", "id = 1\n" + longLine + "\n", "1"},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        // The cases overwrite one file, so the path in the expected error is the same for each.
        const fs::path file = dir.Write("VornDesk.toml", c.content);
        auto id = readIDFromToml(file);
        if (c.want == nullptr) {
            // The streamed text is evaluated only when the assertion fails, which here means that
            // a number was found, so *id is valid at that point.
            ASSERT_FALSE(id.has_value()) << c.name << ": " << *id;
            EXPECT_EQ(id.error().Text(),
                      "collector: vorndesk: campo 'id' não encontrado em " + PathToUTF8(file));
        } else {
            ASSERT_TRUE(id.has_value()) << c.name << ": " << id.error().Text();
            EXPECT_EQ(*id, c.want) << c.name;
        }
    }
    EXPECT_FALSE(readIDFromToml(dir.Path() / "missing.toml").has_value());
}

TEST(RemoteIDConfig, AnyDeskConfLines) {
    // Same line rules as the other reader, namely key in any case, exact key and empty values
    // skipped, with one difference: quotes around the value stay part of it.
    const struct {
        const char* content;
        const char* want;
    } cases[] = {
        {"ad.anynet.id=\"123\"\n", "\"123\""},  // quotes kept
        {"ad.security.x=1\nAD.ANYNET.ID = 555 \n", "555"},
        {"ad.anynet.id=\nad.anynet.id=7\n", "7"},
        {"ad.anynet.idx=1\nad.anynet.id_old=2\n", nullptr},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        const fs::path file = dir.Write("system.conf", c.content);
        auto id = lerIDAnyDesk(file);
        if (c.want == nullptr) {
            ASSERT_FALSE(id.has_value()) << c.content;
            EXPECT_EQ(id.error().Text(),
                      "collector: anydesk: campo \"ad.anynet.id\" não encontrado em " + PathToUTF8(file));
        } else {
            ASSERT_TRUE(id.has_value()) << c.content;
            EXPECT_EQ(*id, c.want);
        }
    }
}

TEST(RemoteIDConfig, FoldersFirstThenFileNamesInOrder) {
    const test::TempDir dir;
    // An empty second field means the folder itself is used; a word there means its sub-folders
    // starting with that word.
    const RemoteTool tool = vornDesk({}, {{dir.Path() / "machine", ""}, {dir.Path() / "user", ""}});
    EXPECT_EQ(idFromConfig(tool).error().Text(),
              "collector: vorndesk: nenhum arquivo de config conhecido encontrado");

    dir.Write("user/VornDesk2.toml", "id = 222\n");
    dir.Write("machine/VornDesk2.toml", "name = x\n");  // no number: the next file is read
    dir.Write("machine/RustDesk2.toml", "id = 333\n");
    // The machine folder is searched through all its file names before the user folder, so 333
    // wins although user/VornDesk2.toml has the name of higher priority. A file without a number
    // does not stop the search.
    EXPECT_EQ(idFromConfig(tool).value_or("?"), "333");
    dir.Write("machine/VornDesk.toml", "id = 444\n");
    // VornDesk.toml comes before RustDesk2.toml in the list of names, so the new file takes over
    // from 333.
    EXPECT_EQ(idFromConfig(tool).value_or("?"), "444");
}

TEST(RemoteIDConfig, AnyDeskSubFoldersByPrefixInNameOrder) {
    const test::TempDir dir;
    const RemoteTool tool{
        .tag = "anydesk",
        .exeName = "tool.exe",
        .installs = {},
        .uninstallWord = "anydesk",
        .configs = {{dir.Path() / "ProgramData", "anydesk"}, {dir.Path() / "missing", "anydesk"}},
        .configFiles = {"service.conf", "system.conf", "user.conf"},
        .readID = lerIDAnyDesk};
    dir.Write("ProgramData/Remote/AnyDesk/system.conf", "ad.anynet.id=1\n");  // not a direct sub-folder
    dir.Write("ProgramData/ad/system.conf", "ad.anynet.id=2\n");              // wrong prefix
    EXPECT_FALSE(idFromConfig(tool).has_value());
    dir.Write("ProgramData/anydesk/user.conf", "ad.anynet.id=4\n");
    EXPECT_EQ(idFromConfig(tool).value_or("?"), "4");
    dir.Write("ProgramData/AnyDesk-MSI/user.conf",
              "ad.anynet.id=3\n");  // "AnyDesk-MSI" sorts before "anydesk"
    // In byte order "A" (65) comes before "a" (97), so the MSI folder is read first. A comparison
    // that ignored case would put the shorter "anydesk" first and give 4.
    EXPECT_EQ(idFromConfig(tool).value_or("?"), "3");
}

// --- locating the executable ---

TEST(RemoteIDExe, FirstDirectLocationThatHoldsItWithoutTheRegistry) {
    const test::TempDir dir;
    const fs::path pf = dir.Path() / "ProgramFiles";
    const fs::path pf86 = dir.Path() / "ProgramFiles(x86)";
    const fs::path local = dir.Path() / "LocalAppData";
    const RemoteTool tool =
        vornDesk({{pf / "VornDesk", ""}, {pf86 / "VornDesk", ""}, {local / "Programs" / "VornDesk", ""}}, {});
    // Empty files are enough, because the search looks for the file's presence and does not run
    // it.
    dir.Write("ProgramFiles(x86)/VornDesk/tool.exe", "");
    dir.Write("LocalAppData/Programs/VornDesk/tool.exe", "");
    FakeRegistry reg;
    auto exe = findExe(tool, reg);
    ASSERT_TRUE(exe.has_value()) << exe.error().Text();
    EXPECT_EQ(*exe, pf86 / "VornDesk" / "tool.exe");
    // The registry is a fallback, left untouched once a direct location holds the executable.
    EXPECT_EQ(reg.calls, 0);
}

TEST(RemoteIDExe, AnyDeskInstallSubFolders) {
    const test::TempDir dir;
    const RemoteTool tool{.tag = "anydesk",
                          .exeName = "tool.exe",
                          .installs = {{dir.Path() / "pf86", "anydesk"}, {dir.Path() / "pf", "anydesk"}},
                          .uninstallWord = "anydesk",
                          .configs = {},
                          .configFiles = {},
                          .readID = lerIDAnyDesk};
    FakeRegistry reg;
    dir.Write("pf86/Remote/AnyDesk/tool.exe", "");
    // The executable is two levels down here, and "Remote" does not start with the word, so it is
    // not found.
    EXPECT_EQ(findExe(tool, reg).error().Text(),
              "collector: anydesk: tool.exe não encontrado nos caminhos conhecidos");
    dir.Write("pf/AnyDesk/tool.exe", "");
    dir.Write("pf86/AnyDesk-MSI/tool.exe", "");
    // pf86 wins because it is listed first, though the file under pf was written earlier. The word
    // is a prefix, so "AnyDesk-MSI" matches too.
    EXPECT_EQ(findExe(tool, reg).value_or(""), dir.Path() / "pf86" / "AnyDesk-MSI" / "tool.exe");
}

TEST(RemoteIDExe, UninstallEntriesInRootAndKeyOrder) {
    const test::TempDir dir;
    const std::string a = PathToUTF8(dir.Path() / "a");
    const std::string b = PathToUTF8(dir.Path() / "b");
    const std::string c = PathToUTF8(dir.Path() / "c");
    const std::string empty = PathToUTF8(dir.Path() / "empty");
    for (const char* d : {"a", "b", "c"}) dir.Write(std::string(d) + "/tool.exe", "");
    fs::create_directories(dir.Path() / "empty");

    struct Entry {
        RegistryRoot root;
        const char* key;
        const char* name;
        std::string location;
    };
    // An empty location has to be skipped: joined with the file name it would become a relative
    // path and be looked up in the current directory. An entry whose folder lacks the executable
    // does not end the search; the next name in the same key is tried.
    const struct {
        const char* name;
        std::vector<Entry> entries;
        std::string want;  // empty: not found
    } cases[] = {
        {"current user only", {{kHKCU, kNative, "VornDesk 1.2", b}}, b},
        {"machine 32-bit view before current user",
         {{kHKCU, kNative, "VornDesk", b}, {kHKLM, kWow, "VornDesk", a}},
         a},
        {"native view before 32-bit view",
         {{kHKLM, kWow, "VornDesk", a}, {kHKLM, kNative, "{GUID}-vorndesk", c}},
         c},
        {"entry without the executable is passed over",
         {{kHKLM, kNative, "VornDesk", empty}, {kHKLM, kNative, "VornDesk Beta", b}},
         b},
        {"empty location is passed over", {{kHKLM, kNative, "VornDesk", ""}}, ""},
        {"name without the word", {{kHKLM, kNative, "Remote Tool", a}}, ""},
    };
    // The one direct place does not exist, so a hit can come only from the registry.
    const RemoteTool tool = vornDesk({{dir.Path() / "nowhere", ""}}, {});
    for (const auto& tc : cases) {
        FakeRegistry reg;
        // Two cases add the winning entry last, so the result must come from the order of roots
        // and keys and not from the order of insertion.
        for (const Entry& e : tc.entries) reg.Add(e.root, e.key, e.name, e.location);
        auto exe = findExe(tool, reg);
        if (tc.want.empty()) {
            ASSERT_FALSE(exe.has_value()) << tc.name;
            EXPECT_EQ(exe.error().Text(),
                      "collector: vorndesk: tool.exe não encontrado nos caminhos conhecidos");
        } else {
            ASSERT_TRUE(exe.has_value()) << tc.name << ": " << exe.error().Text();
            EXPECT_EQ(*exe, PathFromUTF8(tc.want) / "tool.exe") << tc.name;
        }
    }
}

// --- asking the program ---

TEST(RemoteIDCommandLine, AnswerTrimmedAndChecked) {
    const test::TempDir dir;
    const fs::path exe = installStub(dir.Path() / "bin");
    const std::string path = PathToUTF8(exe);
    // Blanks and line ends are trimmed from both ends while inner spaces stay. An answer with
    // nothing left after trimming is an error even though the program exited normally.
    const struct {
        const char* stub;
        bool ok;
        std::string want;  // the number, or the error text
    } cases[] = {
        {"print:  123 456 789\r\n", true, "123 456 789"},
        {"print: \t\r\n ", false, "collector: saída vazia de " + path + " --get-id"},
        {"exit:2", false, "collector: " + path + " --get-id: exit status 2"},
    };
    for (const auto& c : cases) {
        // The stub inherits this variable, so it has to be set before the program is started.
        test::EnvGuard stub("VORN_STUB", c.stub);
        auto id = idPelaLinhaDeComando(Context::Background(), exe, 10s);
        ASSERT_EQ(id.has_value(), c.ok) << c.stub;
        // Picks the side that exists; the assertion above has already made sure that id matches
        // c.ok.
        EXPECT_EQ(c.ok ? *id : id.error().Text(), c.want) << c.stub;
    }
}

TEST(RemoteIDCommandLine, HangingProgramIsKilledAtTheLimit) {
    const test::TempDir dir;
    const fs::path exe = installStub(dir.Path() / "bin");
    test::EnvGuard stub("VORN_STUB", "hang:LATE");
    auto id = idPelaLinhaDeComando(Context::Background(), exe, 300ms);
    ASSERT_FALSE(id.has_value()) << *id;
    // Only the start of the text is fixed; the cause behind it is checked through Is.
    EXPECT_TRUE(id.error().Text().starts_with("collector: " + PathToUTF8(exe) + " --get-id: "))
        << id.error().Text();
    EXPECT_TRUE(Is(id.error(), ErrDeadlineExceeded)) << id.error().Text();

    // The caller's context ends the run too.
    const CancelScope caller = WithTimeout(Context::Background(), 300ms);
    // The limits are swapped: now the caller's 300 ms end the run long before its own 10 s, with
    // the same kind of error.
    id = idPelaLinhaDeComando(caller.Ctx(), exe, 10s);
    ASSERT_FALSE(id.has_value());
    EXPECT_TRUE(Is(id.error(), ErrDeadlineExceeded)) << id.error().Text();
}

// --- the whole search ---

TEST(RemoteID, CommandLineFirstThenConfigThenTheRightError) {
    const test::TempDir dir;
    const fs::path bin = dir.Path() / "bin";
    const fs::path cfg = dir.Path() / "config";
    const RemoteTool tool = vornDesk({{bin, ""}}, {{cfg, ""}});
    FakeRegistry reg;
    const std::string notFound = "collector: vorndesk: tool.exe não encontrado nos caminhos conhecidos";
    // A blank answer, a failed run and a killed run are treated alike: the configuration is read
    // next. When that fails too, the error depends on whether the executable was found; if it was
    // not, the search's own error is appended whole, which is why notFound closes the last text.
    const struct {
        const char* name;
        bool installed;
        const char* stub;
        const char* config;  // nullptr: no configuration file
        bool ok;
        std::string want;
    } cases[] = {
        {"program answers", true, "print:111\n", "id = 222", true, "111"},
        {"blank answer reads the config", true, "print:  \n", "id = 222", true, "222"},
        {"failed run reads the config", true, "exit:1", "id = 222", true, "222"},
        {"hanging program is killed, config read", true, "hang:LATE", "id = 222", true, "222"},
        {"not installed reads the config", false, "", "id = 222", true, "222"},
        {"installed, nothing works", true, "exit:1", nullptr, false,
         "collector: vorndesk: não foi possível obter o ID (CLI e config falharam)"},
        {"nothing installed", false, "", nullptr, false,
         "collector: vorndesk: executável não encontrado e leitura de config falhou: " + notFound},
    };
    for (const auto& c : cases) {
        // Each case starts from empty folders. An executable left from the case before would turn
        // "not installed" into an installed one, and an old configuration would supply a number
        // where none is expected.
        fs::remove_all(bin);
        fs::remove_all(cfg);
        if (c.installed) installStub(bin);
        if (c.config != nullptr) dir.Write("config/VornDesk.toml", c.config);
        test::EnvGuard stub("VORN_STUB", c.stub);
        // A short limit only where the program hangs: starting a program under Wine alone can take longer.
        const Duration limit = std::string_view(c.stub).starts_with("hang") ? Duration(300ms) : Duration(10s);
        auto id = RemoteToolID(Context::Background(), tool, reg, limit);
        // This assertion can fail in either direction, so the message has to check which side
        // exists before reading it.
        ASSERT_EQ(id.has_value(), c.ok) << c.name << ": " << (id ? *id : id.error().Text());
        EXPECT_EQ(c.ok ? *id : id.error().Text(), c.want) << c.name;
    }
}

TEST(RemoteID, AnyDeskNothingInstalled) {
    const test::TempDir dir;
    // Program and configuration are both looked for in sub-folders of the same empty directory,
    // and the registry is empty, so both routes find nothing.
    const RemoteTool tool{.tag = "anydesk",
                          .exeName = "AnyDesk.exe",
                          .installs = {{dir.Path(), "anydesk"}},
                          .uninstallWord = "anydesk",
                          .configs = {{dir.Path(), "anydesk"}},
                          .configFiles = {"service.conf", "system.conf", "user.conf"},
                          .readID = lerIDAnyDesk};
    FakeRegistry reg;
    auto id = RemoteToolID(Context::Background(), tool, reg);
    ASSERT_FALSE(id.has_value());
    // The tag appears twice because the error from the executable search is kept whole, prefix
    // included, inside the outer one.
    EXPECT_EQ(id.error().Text(),
              "collector: anydesk: executável não encontrado e leitura de config falhou: "
              "collector: anydesk: AnyDesk.exe não encontrado nos caminhos conhecidos");
}

}  // namespace
}  // namespace vorn::collector
