/*
 * Checks the Linux side of the removal: the text of the sh script, how it is started, the package
 * lookups through dpkg-query and the running of an uninstaller command. System programs are
 * replaced by small sh scripts that programa writes into a temporary folder; the dpkg-query stubs
 * also refuse unexpected arguments, so a changed query fails the test. One test runs the complete
 * script against a sandbox, which works only because the environment is redirected before the
 * installation paths are computed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "svc/remocao_linux.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::svc {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// An executable sh script at `rel` under the folder.
fs::path programa(const test::TempDir& dir, std::string_view rel, std::string_view corpo) {
    // The shebang line and the 0755 mode set below let a stub be started by its path or found
    // through PATH like a real program. The body is plain sh, so callers quote the paths they put
    // in it.
    fs::path p = dir.Write(rel, "#!/bin/sh\n" + std::string(corpo) + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST(RemocaoLinux, TextoDoRoteiro) {
    const CaminhosDaInstalacao c{
        .agente = "/opt/Talmeq/Vorn Suporte/vorn-agent",
        .atalhoDeLogon = "/etc/xdg/autostart/vorn-suporte.desktop",
        .atalhoDoMenu = "/home/o'brien/apps/vorn-suporte.desktop",
        .pastaDeInstalacao = "/opt/Talmeq/Vorn Suporte",
    };
    EXPECT_EQ(kNomeDoRoteiro, "vorn-remocao.sh");
    // No command depends on the one before it, so a failed step does not stop the rest. The agent
    // is called before rm -rf deletes the folder that holds it. In the menu path the apostrophe of
    // o'brien becomes '\'': close the quote, add an escaped apostrophe, open the quote again.
    EXPECT_EQ(textoDoRoteiro(c),
              "#!/bin/sh\n"
              "sleep 5 >/dev/null 2>&1\n"
              "pkill -x VornSuporte >/dev/null 2>&1\n"
              "'/opt/Talmeq/Vorn Suporte/vorn-agent' stop >/dev/null 2>&1\n"
              "'/opt/Talmeq/Vorn Suporte/vorn-agent' uninstall >/dev/null 2>&1\n"
              "sleep 5 >/dev/null 2>&1\n"
              "rm -f -- '/etc/xdg/autostart/vorn-suporte.desktop' >/dev/null 2>&1\n"
              "rm -f -- '/home/o'\\''brien/apps/vorn-suporte.desktop' >/dev/null 2>&1\n"
              "rm -rf -- '/opt/Talmeq/Vorn Suporte' >/dev/null 2>&1\n");
    // Installed from the package: the package manager forgets it as well.
    CaminhosDaInstalacao doPacote = c;
    // A package name in registro adds the dpkg line between the second pause and the shortcuts;
    // left empty, as in c, it adds nothing.
    doPacote.registro = "vorn-suporte";
    EXPECT_THAT(textoDoRoteiro(doPacote),
                HasSubstr("'/opt/Talmeq/Vorn Suporte/vorn-agent' uninstall >/dev/null 2>&1\n"
                          "sleep 5 >/dev/null 2>&1\n"
                          "dpkg --remove 'vorn-suporte' >/dev/null 2>&1\n"
                          "rm -f -- '/etc/xdg/autostart/vorn-suporte.desktop' >/dev/null 2>&1\n"));
}

// dpkg-query stand-ins: the package counts only when listed as installed ("ii").
TEST(RemocaoLinux, PacoteInstaladoPeloDpkg) {
    const test::TempDir t;
    const struct {
        const char* saida;
        int status;
        const char* esperado;
    } casos[] = {
        {"ii ", 0, "vorn-suporte"},
        {"rc ", 0, ""},
        {"iU ", 0, ""},
        {"", 1, ""},
    };
    for (const auto& c : casos) {
        // The doubled braces are fmt escapes, so the stub compares with ${db:Status-Abbrev}, kept
        // literal by the single quotes. "rc" is a removed package whose configuration remains and
        // "iU" one unpacked but not configured; both must give an empty name.
        const fs::path consulta =
            programa(t, "dpkg-query",
                     fmt::format("[ \"$*\" = '-W -f=${{db:Status-Abbrev}} vorn-suporte' ] || exit 2\n"
                                 "printf '{}'\nexit {}",
                                 c.saida, c.status));
        EXPECT_EQ(pacoteInstalado("vorn-suporte", PathToUTF8(consulta)), c.esperado) << c.saida;
    }
}

// The script as written and started for real, on a sandbox machine: the installation under a folder
// whose name needs quoting, a stub agent and stub pkill and sleep that record their arguments.
TEST(RemocaoLinux, RoteiroRemoveAInstalacaoEOsAtalhosEPreservaOsDados) {
    const test::TempDir t;
    const fs::path& raiz = t.Path();
    const std::string r = PathToUTF8(raiz);
    // The space and the apostrophe make the script's quoting matter when sh really runs it.
    const fs::path programas = raiz / "programas d'ele";
    test::EnvGuard pf("ProgramFiles", PathToUTF8(programas).c_str());
    test::EnvGuard dados("XDG_DATA_DIRS", (r + "/dados:/usr/share").c_str());
    test::EnvGuard config("XDG_CONFIG_DIRS", (r + "/config").c_str());
    // The sandbox's bin comes first, so the pkill and sleep stubs hide the real ones while rm is
    // still found further on. With the real pkill, a client running on the test machine would be
    // killed.
    test::EnvGuard path("PATH", (r + "/bin:" + EnvOr("PATH", "/usr/bin:/bin")).c_str());
    test::EnvGuard invocacao("INVOCATION_ID", nullptr);

    const CaminhosDaInstalacao c = caminhosDaInstalacao();
    const fs::path pasta = PathFromUTF8(c.pastaDeInstalacao);
    // An ASSERT, since the script will run rm -rf on this folder: if the path pointed outside the
    // sandbox, the test must end before anything is started. The two shortcut paths below are held
    // to the same rule.
    ASSERT_EQ(pasta, programas / "Talmeq" / "Vorn Suporte");
    // The stub appends its arguments to a file outside the installation folder, so the record
    // outlives the deletion.
    programa(t, "programas d'ele/Talmeq/Vorn Suporte/vorn-agent", "echo \"$*\" >> '" + r + "/agente.txt'");
    t.Write("programas d'ele/Talmeq/Vorn Suporte/VornSuporte", "cliente");
    t.Write("programas d'ele/Talmeq/Vorn Suporte/web/index.html", "<html>");
    programa(t, "bin/pkill", "echo \"$*\" >> '" + r + "/pkill.txt'");
    programa(t, "bin/sleep", "echo \"$*\" >> '" + r + "/sleep.txt'");
    t.Write("dados/applications/vorn-suporte.desktop", "[Desktop Entry]");
    t.Write("dados/applications/outro.desktop", "[Desktop Entry]");
    t.Write("config/autostart/vorn-suporte.desktop", "[Desktop Entry]");
    const fs::path configuracao = t.Write("pd/VornAgent/config.json", "{}");
    ASSERT_EQ(PathFromUTF8(c.atalhoDoMenu), raiz / "dados/applications/vorn-suporte.desktop");
    ASSERT_EQ(PathFromUTF8(c.atalhoDeLogon), raiz / "config/autostart/vorn-suporte.desktop");
    fs::create_directories(raiz / "tmp");

    auto memoria = std::make_shared<logging::MemoryWriter>();
    logging::Logger logger(memoria);
    // Stays empty unless iniciar is called, which separates a script that was not started from one
    // that failed.
    std::optional<Result<ProcessOutput>> execucao;
    const Roteiro roteiro{
        .pasta = raiz / "tmp",
        .caminhos = c,
        .iniciar = [&](const ProcessSpec& p) -> Result<void> {
            // Waits for the script to end, so the checks below see the final state of the folders.
            execucao = RunProcess(Context::Background(), p, 20s);
            return {};
        },
    };
    auto disparo = dispararRoteiroDeRemocao(logger, roteiro);
    ASSERT_TRUE(disparo.has_value()) << disparo.error().Text();
    ASSERT_TRUE(execucao.has_value());
    ASSERT_TRUE(execucao->has_value()) << (*execucao).error().Text();
    // A sh script returns the status of its last command, here the rm -rf, so 0 says nothing about
    // the earlier ones.
    EXPECT_EQ((*execucao)->exitCode, 0);

    EXPECT_FALSE(fs::exists(pasta));
    // Only the product's own folder goes; the parent may hold other things and stays.
    EXPECT_TRUE(fs::exists(programas / "Talmeq"));
    EXPECT_FALSE(fs::exists(raiz / "dados/applications/vorn-suporte.desktop"));
    EXPECT_FALSE(fs::exists(raiz / "config/autostart/vorn-suporte.desktop"));
    EXPECT_TRUE(fs::exists(raiz / "dados/applications/outro.desktop"));
    EXPECT_EQ(ReadFile(configuracao).value_or(""), "{}");
    // The script stays, in the one private folder made for it.
    std::vector<fs::path> pastas;
    for (const auto& e : fs::directory_iterator(raiz / "tmp")) pastas.push_back(e.path());
    ASSERT_EQ(pastas.size(), 1u);
    EXPECT_TRUE(fs::exists(pastas[0] / "vorn-remocao.sh"));
    struct stat st {};
    ASSERT_EQ(::stat(pastas[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so
    // the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ReadFile(raiz / "agente.txt").value_or(""), "stop\nuninstall\n");
    EXPECT_EQ(ReadFile(raiz / "pkill.txt").value_or(""), "-x VornSuporte\n");
    // Both pauses were asked for, but the stub returned at once, so the test does not spend the 10
    // s.
    EXPECT_EQ(ReadFile(raiz / "sleep.txt").value_or(""), "5\n5\n");
}

TEST(RemocaoLinux, InicioDoRoteiroForaDoGrupoDoServico) {
    // An empty second argument means there is no systemd-run to use, and sh gets the script
    // directly.
    const ProcessSpec simples = inicioDoRoteiro("/tmp/vorn-remocao.sh", "");
    EXPECT_EQ(simples.program, "/bin/sh");
    EXPECT_EQ(simples.args, std::vector<std::string>{"/tmp/vorn-remocao.sh"});
    // systemd-run gives the script a unit of its own. As a plain child it would share the
    // service's control group and, by systemd's default, be killed when the service stops.
    // --collect unloads the unit even after a failure, so its fixed name can be used again.
    const ProcessSpec unidade = inicioDoRoteiro("/var/lib/VornAgent/vorn-remocao.sh", "/usr/bin/systemd-run");
    EXPECT_EQ(unidade.program, "/usr/bin/systemd-run");
    EXPECT_EQ(unidade.args, (std::vector<std::string>{"--quiet", "--collect", "--unit=VornAgentRemoval",
                                                      "--description=Vorn Suporte: remoção", "/bin/sh",
                                                      "/var/lib/VornAgent/vorn-remocao.sh"}));
}

// dpkg-query stand-ins: each prints its list only when asked with the exact arguments.
TEST(RemocaoLinux, ComandoDeDesinstalacaoPeloDpkg) {
    const test::TempDir t;
    // The \n is a real line break inside the sh quotes, so the format argument must contain the
    // character itself, not a backslash and an n.
    const std::string perguntaCerta =
        "[ \"$#\" = 2 ] && [ \"$1\" = -W ] && [ \"$2\" = '-f=${db:Status-Abbrev} ${Package}\n' ] || exit 2\n";
    struct Caso {
        const char* nome;
        std::string lista;  // what the stub prints
        int saida;
        std::string esperado;  // the command, or the error text
    };
    const std::string naoAchou = "desinstalador de \"vorndesk\" não encontrado no registro";
    // The status takes three columns, the third being an error flag, so "iiR" does not count as
    // installed. The word may appear anywhere in the name and the first installed match wins:
    // meu-vorndesk-cliente is taken although an exact vorndesk follows. A non-zero exit discards
    // even a list that has a match.
    const Caso casos[] = {
        {"instalado", "ii  libc6\nii  vorndesk\n", 0, "dpkg --purge vorndesk"},
        {"primeiro instalado vence", "rc  vorndesk-antigo\nii  meu-vorndesk-cliente\nii  vorndesk\n", 0,
         "dpkg --purge meu-vorndesk-cliente"},
        {"so configuracao ou meio instalado", "rc  vorndesk\niU  vorndesk2\niiR vorndesk3\n", 0, naoAchou},
        {"nenhum", "ii  libc6\nii  anydesk\n", 0, naoAchou},
        {"dpkg-query falha", "ii  vorndesk\n", 1, naoAchou},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // caso is a reference into the array, so the subtraction gives its index and each case
        // gets its own stub, dpkg-query-0 to dpkg-query-4.
        const fs::path stub =
            programa(t, std::string("dpkg-query-") + std::to_string(&caso - casos),
                     perguntaCerta + "printf '%s' '" + caso.lista + "'\nexit " + std::to_string(caso.saida));
        auto r = comandoDeDesinstalacao("vorndesk", PathToUTF8(stub));
        EXPECT_EQ(r.has_value() ? *r : r.error().Text(), caso.esperado);
    }
    // A dpkg-query that does not exist reads the same as a package that was not found.
    auto ausente = comandoDeDesinstalacao("vorndesk", PathToUTF8(t.Path() / "sem-dpkg-query"));
    ASSERT_FALSE(ausente.has_value());
    EXPECT_EQ(ausente.error().Text(), naoAchou);
}

TEST(RemocaoLinux, RodarDesinstalador) {
    EXPECT_TRUE(rodarDesinstalador("exit 0", 20s).has_value());

    auto falhou = rodarDesinstalador("exit 3", 20s);
    ASSERT_FALSE(falhou.has_value());
    EXPECT_EQ(falhou.error().Text(), "exit status 3");

    // A stand-in for an uninstaller that never ends, under a limit short enough for a test.
    auto preso = rodarDesinstalador("sleep 30", 100ms);
    ASSERT_FALSE(preso.has_value());
    // The error carries its own text yet must still be recognised by Is as a deadline, so callers
    // can tell a stuck uninstaller from one that failed.
    EXPECT_TRUE(Is(preso.error(), ErrDeadlineExceeded));
    EXPECT_THAT(preso.error().Text(), HasSubstr("desinstalador encerrado após 100ms sem terminar: "));
}

}  // namespace
}  // namespace vorn::svc
