// The consent-prompt elevator under Wine, whose ShellExecuteExW runs a "runas" program without a prompt.
#include <windows.h>
// After windows.h, whose types they use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>

#include "base/winstr.hpp"
#include "elevate/elevador.hpp"
#include "tests/elevate/casos.hpp"
#include "tests/support/paths.hpp"

namespace vorn::elevate {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The child program's path as Windows names it (the build tree's path is a Unix one; drive Z: is the root).
std::string filho() {
    std::string p = vorn::test::kTestChild;
    if (p.starts_with('/')) {
        std::ranges::replace(p, '/', '\\');
        p.insert(0, "Z:");
    }
    return p;
}

TEST(ShellElevator, WaitsForTheExitCode) {
    auto e = NewElevator();
    auto ok = e->RunElevatedWait(filho(), "exit 0", 30s);
    EXPECT_TRUE(ok) << ok.error().Text();
    auto um = e->RunElevatedWait(filho(), "exit 1", 30s);
    ASSERT_FALSE(um);
    EXPECT_EQ(um.error().Text(), "elevate: o instalador terminou com erro (código 1)");
}

TEST(ShellElevator, GivesUpAtTheLimit) {
    auto r = NewElevator()->RunElevatedWait(filho(), "sleep 1500", 100ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "elevate: o instalador não respondeu no tempo esperado");
}

TEST(ShellElevator, MissingProgram) {
    auto e = NewElevator();
    const std::string falta = "C:\\nao\\existe\\VornAgentSetup.exe";
    auto w = e->RunElevatedWait(falta, "", 5s);
    ASSERT_FALSE(w);
    EXPECT_THAT(w.error().Text(), StartsWith("elevate: ShellExecuteEx falhou: "));
    EXPECT_GT(w.error().Text().size(), std::string("elevate: ShellExecuteEx falhou: ").size());
    auto r = e->RunElevated(falta, "");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("elevate: ShellExecute falhou (código "));
}

TEST(ShellElevator, RunStartsWithoutWaiting) {
    auto r = NewElevator()->RunElevated(filho(), "exit 0");
    EXPECT_TRUE(r) << r.error().Text();
}

// The Linux elevator's splitter gives what Windows itself makes of the same command lines.
TEST(DividirLinhaDeComando, ComoCommandLineToArgvW) {
    for (const auto& c : test::kCasosDeLinha) {
        int n = 0;
        const std::wstring linha = L"programa " + Widen(c.linha);
        LPWSTR* argv = CommandLineToArgvW(linha.c_str(), &n);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> windows;
        for (int i = 1; i < n; ++i) windows.push_back(Narrow(argv[i]));
        LocalFree(argv);
        EXPECT_EQ(windows, c.args) << c.linha;
        EXPECT_EQ(DividirLinhaDeComando(c.linha), windows) << c.linha;
    }
}

}  // namespace
}  // namespace vorn::elevate
