#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <thread>

#include "base/text.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "client/instalacao.hpp"
#include "tests/client/instancia_comum.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;

std::string caminhoWindows(std::string p) {
    // Wine maps the Unix root to drive Z:, so /b/probe.exe becomes Z:\b\probe.exe. A path that
    // does not start with a slash is returned unchanged.
    if (p.starts_with('/')) {
        std::ranges::replace(p, '/', '\\');
        p.insert(0, "Z:");
    }
    return p;
}

TEST(InstanciaWindows, SegundaCopiaEntreProcessos) {
    test::guardaEntreProcessos(caminhoWindows(vorn::test::kInstanceProbe),
                               LocalDaInstancia{.nome = test::nomeUnico(), .pasta = {}});
}

TEST(InstanciaWindows, NomesDoCliente) {
    // The client's own objects, in the session's namespace.
    Reserva r = reservarInstancia(LocalDaInstancia{}, false);
    ASSERT_EQ(r.situacao, Reserva::Situacao::Primeira);
    // OpenMutexW and OpenEventW never create anything, so a valid handle shows that the object
    // exists while `r` is held. The test needs a session where no client holds these fixed names,
    // or its reservation would not be the first.
    const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\VornSuporte.Instancia"));
    EXPECT_TRUE(mutex);
    const UniqueHandle evento(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\VornSuporte.Mostrar"));
    EXPECT_TRUE(evento);
}

UniqueHandle iniciarFilho(const std::string& args) {
    const std::wstring exe = Widen(caminhoWindows(vorn::test::kTestChild));
    // CreateProcessW may write to its command line, so it gets a mutable buffer. The caller owns
    // the returned process handle, which is empty if the start failed.
    std::wstring linha = L"\"" + exe + L"\" " + Widen(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), linha.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return UniqueHandle();
    CloseHandle(pi.hThread);
    return UniqueHandle(pi.hProcess);
}

TEST(AguardarProcessoWindows, EsperaOFimOuOLimite) {
    const UniqueHandle curto = iniciarFilho("sleep 200");
    ASSERT_TRUE(curto);
    // The open handle keeps the process id from being reused, even once the child has ended.
    aguardarProcesso(static_cast<long>(GetProcessId(curto.get())), 30s, 0ms);
    EXPECT_EQ(WaitForSingleObject(curto.get(), 0), WAIT_OBJECT_0) << "returned before the process ended";

    const UniqueHandle longo = iniciarFilho("sleep 30000");
    ASSERT_TRUE(longo);
    aguardarProcesso(static_cast<long>(GetProcessId(longo.get())), 100ms, 0ms);
    EXPECT_EQ(WaitForSingleObject(longo.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(longo.get(), 1);
}

TEST(LimparCopiaTemporariaWindows, NadaDoCaminhoChegaAoCmd) {
    const vorn::test::TempDir dir;
    // cmd would expand %PATH% (and act on & and !) if any of this reached its command line.
    const std::string pai = "100%PATH%&!x";
    const fs::path copia = dir.Write(pai + "/vorn-remove-123456/VornSuporte.exe", "MZ");
    // The prefix fits, but the rest of the name holds percent signs, so this folder must survive
    // where vorn-remove-123456 goes.
    const fs::path estranha = dir.Write(pai + "/vorn-remove-1%PATH%/VornSuporte.exe", "MZ");
    const fs::path outra = dir.Write(pai + "/outra/VornSuporte.exe", "MZ");
    for (const auto& p : {copia, estranha, outra}) limparCopiaTemporaria(PathToUTF8(p), 0s);
    for (int i = 0; i < 400 && fs::exists(copia.parent_path()); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_FALSE(fs::exists(copia.parent_path()));
    EXPECT_TRUE(fs::exists(dir.Path() / pai));
    EXPECT_TRUE(fs::exists(outra));
    EXPECT_TRUE(fs::exists(estranha)) << "a name cmd could read otherwise is left alone";
}

TEST(RemocaoWindows, PastaPresaETentadaDeNovo) {
    const vorn::test::TempDir dir;
    const fs::path preso = dir.Write("inst/VornSuporte.exe", "MZ");
    // Open without delete sharing, as a running program holds its file; released after the second pause.
    UniqueHandle h(
        CreateFileW(preso.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    // The first two tries fail on the open handle, the second pause releases it and the third try
    // succeeds, hence two pauses. `dormir` is replaced, so the 1000 ms are checked but not waited.
    int pausas = 0;
    AcoesDoSistema sistema = AcoesReais();
    sistema.dormir = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 1000ms);
        if (++pausas == 2) h.reset();
    };
    sistema.limparCopiaTemporaria = [](const std::string&) {};
    Instalacao(
        DependenciasDaInstalacao{.elevador = nullptr,
                                 .pastaTemporaria = dir.Path(),
                                 .layout = Layout{.InstallDir = PathToUTF8(dir.Path() / "inst"),
                                                  .AgentPath = PathToUTF8(dir.Path() / "inst/vorn-agent.exe"),
                                                  .PanelPath = PathToUTF8(preso),
                                                  .StartMenuShortcut = {},
                                                  .StartupShortcut = {}},
                                 .executavel = {},
                                 .hashAdmin = {},
                                 .pastaDeDados = {},
                                 .pid = 0,
                                 .sistema = sistema})
        .executarDesinstalacaoPainel(0);
    EXPECT_EQ(pausas, 2);
    EXPECT_FALSE(fs::exists(dir.Path() / "inst"));
}

TEST(CaminhoAtualWindows, EOModuloEmExecucao) {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    ASSERT_GT(n, 0U);
    // Windows paths ignore case, so both sides are lowered before comparing. `n` leaves out the
    // terminating null.
    EXPECT_EQ(ToLowerASCII(caminhoAtual()), ToLowerASCII(Narrow(std::wstring_view(buf, n))));
}

}  // namespace
}  // namespace vorn::client
