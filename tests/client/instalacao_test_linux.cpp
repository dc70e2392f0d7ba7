/*
 * Runs the client's install, temporary copy, process wait and single-instance code against real
 * Linux files and child processes. In the install tests a stub script stands in for pkexec, so an
 * exit code chosen by the test travels through the elevator and comes back as the message being
 * checked. Where two copies have to meet, this process takes the guard and a helper program, given
 * the same folder, plays the later start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "client/instalacao.hpp"
#include "elevate/elevador.hpp"
#include "tests/client/instancia_comum.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace vorn::client {
namespace {

using namespace std::chrono_literals;

// A stub pkexec ending with `codigo`, as the elevated agent or a refused prompt would.
std::unique_ptr<elevate::Elevator> pkexec(const vorn::test::TempDir& dir, int codigo) {
    // The exit code is part of the file name, so stubs for 1, 126 and 0 can share one folder.
    const fs::path p =
        dir.Write("pkexec-" + std::to_string(codigo), "#!/bin/sh\nexit " + std::to_string(codigo) + "\n");
    ::chmod(p.c_str(), 0755);
    return elevate::NewElevator(elevate::Opcoes{.pkexec = PathToUTF8(p)});
}

// The result keeps a bare pointer to `e`, so the elevator has to outlive the Instalacao built from
// it. Each call writes the agent and VornSuporte files again.
DependenciasDaInstalacao dependencias(const vorn::test::TempDir& dir, elevate::Elevator& e) {
    const fs::path agente = dir.Write("opt/vorn-agent", "agente");
    return DependenciasDaInstalacao{
        .elevador = &e,
        .pastaTemporaria = dir.Path(),
        .layout = Layout{.InstallDir = PathToUTF8(dir.Path() / "opt"),
                         .AgentPath = PathToUTF8(agente),
                         .PanelPath = PathToUTF8(dir.Path() / "opt/VornSuporte"),
                         .StartMenuShortcut = {},
                         .StartupShortcut = {}},
        .executavel = PathToUTF8(dir.Write("VornSuporte", "ELF")),
        .hashAdmin = {},
        .pastaDeDados = dir.Path(),
        .pid = 1,
        .sistema = AcoesReais(),
    };
}

TEST(InstalacaoComPkexec, MensagensDoAgenteEDaRecusa) {
    const vorn::test::TempDir dir;
    auto falha = pkexec(dir, 1);
    EXPECT_EQ(Instalacao(dependencias(dir, *falha)).InstallService("", "").Mensagem,
              "Não foi possível iniciar o monitoramento: elevate: o instalador terminou com erro (código 1)");
    // pkexec returns 126 when the user dismisses its prompt. InstallService puts the elevator's
    // text behind its own prefix, while ServiceAction answers the same refusal with a fixed
    // sentence.
    auto recusa = pkexec(dir, 126);
    EXPECT_EQ(Instalacao(dependencias(dir, *recusa)).InstallService("", "").Mensagem,
              "Não foi possível iniciar o monitoramento: elevate: permissão negada pelo usuário");
    EXPECT_EQ(Instalacao(dependencias(dir, *recusa)).ServiceAction("start"),
              (InstallResult{false, "Ação cancelada ou sem permissão de administrador."}));
    auto ok = pkexec(dir, 0);
    EXPECT_EQ(Instalacao(dependencias(dir, *ok)).ServiceAction("start"),
              (InstallResult{true, "Comando enviado ao serviço."}));
}

TEST(InstalacaoComPkexec, CopiaTemporariaExecutavel) {
    const vorn::test::TempDir dir;
    auto e = pkexec(dir, 0);
    auto copia = Instalacao(dependencias(dir, *e)).copiaTemporaria();
    ASSERT_TRUE(copia) << copia.error().Text();
    struct stat st {};
    ASSERT_EQ(::stat(copia->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    EXPECT_EQ(*ReadFile(*copia), "ELF");
}

pid_t iniciar(std::vector<std::string> args) {
    // `argv` points into the strings of `args`, so they must stay in place until the spawn.
    // posix_spawn does not search PATH, hence the full program paths. The caller has to reap the
    // child.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

TEST(AguardarProcessoLinux, EsperaOFimOuOLimite) {
    // A process that ends within the limit: the wait returns once it has ended.
    const pid_t curto = iniciar({"/bin/sleep", "0.2"});
    // This test is the child's parent, so the ended child stays a zombie until the waitpid below.
    // The wait must not reap it, or waitpid would return -1 instead of the pid.
    aguardarProcesso(curto, 30s, 0ms);
    int status = 0;
    EXPECT_EQ(::waitpid(curto, &status, WNOHANG), curto) << "returned before the process ended";

    // One that outlives the limit is left running.
    const pid_t longo = iniciar({"/bin/sleep", "30"});
    aguardarProcesso(longo, 100ms, 0ms);
    EXPECT_EQ(::waitpid(longo, &status, WNOHANG), 0);
    ::kill(longo, SIGKILL);
    ::waitpid(longo, &status, 0);
}

TEST(LimparCopiaTemporaria, NomeHostilNaoViraComando) {
    const vorn::test::TempDir dir;
    // Were the name part of the script, sh would create this file in its working folder (ours).
    const std::string nomeDaMarca = "vorn-injetado-" + std::to_string(::getpid());
    const fs::path marca = fs::current_path() / nomeDaMarca;
    // The vorn-remove- prefix makes the folder eligible for deletion; the rest tries a command
    // substitution, then both kinds of quote and a second command. The marker is a bare name
    // because a folder name cannot hold a slash.
    const std::string hostil = "vorn-remove-$(touch " + nomeDaMarca + ")'\"; touch " + nomeDaMarca;
    const fs::path copia = dir.Write(hostil + "/VornSuporte", "ELF");
    const fs::path outra = dir.Write("outra-pasta/VornSuporte", "ELF");
    limparCopiaTemporaria(PathToUTF8(copia), 0s);
    limparCopiaTemporaria(PathToUTF8(outra), 0s);
    // The deletion may outlast the call, so poll for up to 200 x 25 ms = 5 s. The marker is
    // checked only after this, when the script has had its chance to run.
    for (int i = 0; i < 200 && fs::exists(copia.parent_path()); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_FALSE(fs::exists(copia.parent_path()));
    EXPECT_FALSE(fs::exists(marca));
    EXPECT_TRUE(fs::exists(outra)) << "only a vorn-remove- folder is deleted";
}

TEST(InstanciaLinux, SegundaCopiaEntreProcessos) {
    const vorn::test::TempDir dir;
    test::guardaEntreProcessos(vorn::test::kInstanceProbe,
                               LocalDaInstancia{.nome = "VornSuporte", .pasta = dir.Path()});
}

// A plain file already lies at the socket's path, where bind would fail with address in use.
// TemAviso being true shows the reservation got past it, and the helper's request that the new
// socket works.
TEST(InstanciaLinux, SocketDeumaCopiaQueCaiu) {
    const vorn::test::TempDir dir;
    (void)dir.Write("VornSuporte.Mostrar.sock", "sobra");
    test::Pedidos pedidos;
    const LocalDaInstancia local{.nome = "VornSuporte", .pasta = dir.Path()};
    Reserva r = reservarInstancia(local, false);
    ASSERT_EQ(r.situacao, Reserva::Situacao::Primeira);
    ASSERT_TRUE(r.instancia->TemAviso());
    r.instancia->aoPediremParaMostrar([&] { pedidos.Chegou(); });
    EXPECT_EQ(test::outraCopia(vorn::test::kInstanceProbe, local, false), 11);
    EXPECT_TRUE(pedidos.Esperar(1));
}

TEST(InstanciaLinux, SemGuardaPossivel) {
    const vorn::test::TempDir dir;
    EXPECT_EQ(
        reservarInstancia(LocalDaInstancia{.nome = "VornSuporte", .pasta = dir.Path() / "nao-existe"}, false)
            .situacao,
        Reserva::Situacao::SemGuarda);
    EXPECT_EQ(reservarInstancia(LocalDaInstancia{.nome = "VornSuporte", .pasta = {}}, false).situacao,
              Reserva::Situacao::SemGuarda);
    // A socket path too long for an address: the guard holds, but nothing can call this copy forward.
    const fs::path funda = dir.Path() / std::string(120, 'p');
    // A Unix socket address holds 108 bytes on Linux, so this 120-character name alone overflows
    // it, yet it is still a valid folder name.
    fs::create_directories(funda);
    Reserva r = reservarInstancia(LocalDaInstancia{.nome = "VornSuporte", .pasta = funda}, false);
    ASSERT_EQ(r.situacao, Reserva::Situacao::Primeira);
    EXPECT_FALSE(r.instancia->TemAviso());
    EXPECT_EQ(test::outraCopia(vorn::test::kInstanceProbe,
                               LocalDaInstancia{.nome = "VornSuporte", .pasta = funda}, false),
              11);
}

TEST(InstanciaLinux, PastaDaInstancia) {
    const vorn::test::TempDir dir;
    EXPECT_EQ(PastaDaInstancia("/run/user/1000", dir.Path()), fs::path("/run/user/1000"));
    const fs::path propria = dir.Path() / ("VornSuporte-" + std::to_string(::getuid()));
    // With no runtime folder given, a folder named after the user id is created under the
    // fallback, open to its owner only.
    EXPECT_EQ(PastaDaInstancia("", dir.Path()), propria);
    struct stat st {};
    ASSERT_EQ(::stat(propria.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    // One others can enter is not used.
    ::chmod(propria.c_str(), 0777);
    // The folder already exists here, so its mode has to be checked and not just set at creation.
    // An empty result is the folder value for which reservarInstancia answers SemGuarda.
    EXPECT_EQ(PastaDaInstancia("", dir.Path()), fs::path());
    EXPECT_EQ(PastaDaInstancia("", fs::path()), fs::path());
}

}  // namespace
}  // namespace vorn::client
