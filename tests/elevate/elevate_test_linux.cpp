// The pkexec elevator against a stub pkexec: an sh script that records its arguments and ends with a chosen
// code, as pkexec does when the prompt is dismissed (126), authentication fails (127) or the program ran.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "elevate/elevador.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::elevate {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class Pkexec : public ::testing::Test {
  protected:
    // A stub pkexec running `corpo` after writing its arguments, one a line, to "args".
    std::unique_ptr<Elevator> stub(std::string_view corpo) {
        const fs::path p =
            dir_.Write("pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                     PathToUTF8(dir_.Path() / "args") + "'\n" + std::string(corpo) + "\n");
        ::chmod(p.c_str(), 0755);
        return NewElevator(Opcoes{.pkexec = PathToUTF8(p)});
    }
    std::vector<std::string> argumentos() const {
        auto t = ReadFile(dir_.Path() / "args");
        if (!t) return {};
        auto linhas = Split(*t, '\n');
        if (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
        return linhas;
    }
    // Waits (briefly) until the file exists.
    static bool surge(const fs::path& p) {
        for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(25ms);
        return fs::exists(p);
    }

    vorn::test::TempDir dir_;
};

TEST_F(Pkexec, WaitGivesTheProgramItsWindowsArguments) {
    auto e = stub("exit 0");
    ASSERT_TRUE(e->RunElevatedWait("/opt/Talmeq/Vorn Suporte/vorn-agent",
                                   R"(provision -server="https://crm.exemplo.com.br" -code=R4TW9PNC)", 5s));
    EXPECT_THAT(argumentos(), ElementsAre("/opt/Talmeq/Vorn Suporte/vorn-agent", "provision",
                                          "-server=https://crm.exemplo.com.br", "-code=R4TW9PNC"));
}

TEST_F(Pkexec, WaitReportsHowItEnded) {
    struct Caso {
        std::string corpo;
        std::string texto;
    };
    const Caso casos[] = {
        {"exit 126", "elevate: permissão negada pelo usuário"},
        {"exit 127", "elevate: permissão negada pelo usuário"},
        {"exit 1", "elevate: o instalador terminou com erro (código 1)"},
        {"exit 3", "elevate: o instalador terminou com erro (código 3)"},
        {"kill -9 $$", "elevate: o instalador terminou com erro (código 137)"},
    };
    for (const auto& c : casos) {
        auto r = stub(c.corpo)->RunElevatedWait("/bin/true", "", 5s);
        ASSERT_FALSE(r) << c.corpo;
        EXPECT_EQ(r.error().Text(), c.texto);
    }
    auto negado = stub("exit 126")->RunElevatedWait("/bin/true", "", 5s);
    ASSERT_FALSE(negado);
    EXPECT_TRUE(Is(negado.error(), ErrPermissaoNegada));
}

TEST_F(Pkexec, WaitGivesUpAtTheLimitAndLeavesTheProgramRunning) {
    // The program (past the prompt: descriptor 3 closed as pkexec does before running it) outlives the limit.
    const fs::path fim = dir_.Path() / "fim";
    auto e = stub("exec 3>&- >/dev/null 2>&1; sleep 1; touch '" + PathToUTF8(fim) + "'");
    auto r = e->RunElevatedWait("/bin/true", "", 100ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "elevate: o instalador não respondeu no tempo esperado");
    EXPECT_FALSE(fs::exists(fim));
    EXPECT_TRUE(surge(fim)) << "the program was not left running";
}

TEST_F(Pkexec, TheLimitStartsOnceThePromptIsAnswered) {
    // pkexec still asking (descriptor 3 open) for longer than the limit is not a time-out.
    auto r = stub("sleep 0.3; exit 0")->RunElevatedWait("/bin/true", "", 50ms);
    EXPECT_TRUE(r) << r.error().Text();
}

TEST_F(Pkexec, RunReportsARefusedPrompt) {
    for (const char* corpo : {"exit 126", "exit 127"}) {
        auto r = stub(corpo)->RunElevated("/tmp/x/VornSuporte", "--uninstall-panel 4242");
        ASSERT_FALSE(r) << corpo;
        EXPECT_EQ(r.error().Text(), "elevate: permissão negada pelo usuário");
    }
    EXPECT_THAT(argumentos(), ElementsAre("/tmp/x/VornSuporte", "--uninstall-panel", "4242"));
    // A program that ran and failed on its own is not a refusal: the start was granted.
    EXPECT_TRUE(stub("exit 1")->RunElevated("/bin/true", ""));
}

TEST_F(Pkexec, RunDoesNotWaitAndLeavesNoChildBehind) {
    const fs::path fim = dir_.Path() / "fim";
    auto e = stub("exec 3>&- >/dev/null 2>&1; sleep 1; touch '" + PathToUTF8(fim) + "'");
    auto r = e->RunElevated("/bin/true", "");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(fs::exists(fim)) << "RunElevated waited for the program";
    // Neither the helper nor the program is a child of this process, so none can linger as a zombie.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(surge(fim));
}

TEST_F(Pkexec, OurDescriptorsStayHere) {
    // A descriptor without close-on-exec (as a lock file could be) must not reach the elevated program.
    const int aberto = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(aberto, 0);
    const int fd = ::dup2(aberto, 57);
    ::close(aberto);
    ASSERT_EQ(fd, 57);
    auto e = stub("ls /proc/$$/fd >> '" + PathToUTF8(dir_.Path() / "args") + "'");
    ASSERT_TRUE(e->RunElevatedWait("/bin/true", "", 5s));
    ::close(fd);
    EXPECT_THAT(argumentos(), Not(::testing::Contains(std::to_string(fd))));
    EXPECT_THAT(argumentos(), ::testing::Contains("3"));
}

TEST_F(Pkexec, MissingPkexec) {
    auto e = NewElevator(Opcoes{.pkexec = PathToUTF8(dir_.Path() / "nao-existe")});
    for (auto r : {e->RunElevated("/bin/true", ""), e->RunElevatedWait("/bin/true", "", 1s)}) {
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().Text(), HasSubstr("elevate: executar "));
        EXPECT_THAT(r.error().Text(), HasSubstr("nao-existe"));
    }
}

}  // namespace
}  // namespace vorn::elevate
