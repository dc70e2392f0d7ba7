#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/winstr.hpp"
#include "svc/remocao_windows.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::svc {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The pauses are pings, since "timeout" returns at once without a console (the script runs detached, input
// redirected), and every "%" of a path is doubled, since cmd expands %NAME% in a script even between quotes.
TEST(RemocaoWindows, TextoDoRoteiro) {
    const struct {
        const char* nome;
        CaminhosDaInstalacao caminhos;
        std::string esperado;
    } casos[] = {
        {"padrão",
         {
             .agente = "C:\\Program Files\\Talmeq\\Vorn Suporte\\vorn-agent.exe",
             .atalhoDeLogon =
                 "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Vorn Suporte.lnk",
             .atalhoDoMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Vorn Suporte.lnk",
             .pastaDeInstalacao = "C:\\Program Files\\Talmeq\\Vorn Suporte",
         },
         "@echo off\r\n"
         "ping -n 6 127.0.0.1 >NUL & "
         "taskkill /IM VornSuporte.exe /F >NUL 2>&1 & "
         "\"C:\\Program Files\\Talmeq\\Vorn Suporte\\vorn-agent.exe\" stop >NUL 2>&1 & "
         "\"C:\\Program Files\\Talmeq\\Vorn Suporte\\vorn-agent.exe\" uninstall >NUL 2>&1 & "
         "ping -n 6 127.0.0.1 >NUL & "
         "del /f /q \"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Vorn Suporte.lnk\" "
         ">NUL 2>&1 & "
         "del /f /q \"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Vorn Suporte.lnk\" >NUL "
         "2>&1 "
         "& "
         "rmdir /s /q \"C:\\Program Files\\Talmeq\\Vorn Suporte\" >NUL 2>&1\r\n"},
        {"percentuais",
         {
             .agente = "D:\\100% Talmeq\\%PROGRAMFILES%\\vorn-agent.exe",
             .atalhoDeLogon = "C:\\Users\\%USERNAME%\\Startup\\Vorn Suporte.lnk",
             .atalhoDoMenu = "C:\\Menu %%\\Vorn Suporte.lnk",
             .pastaDeInstalacao = "D:\\100% Talmeq\\%PROGRAMFILES%",
         },
         "@echo off\r\n"
         "ping -n 6 127.0.0.1 >NUL & "
         "taskkill /IM VornSuporte.exe /F >NUL 2>&1 & "
         "\"D:\\100%% Talmeq\\%%PROGRAMFILES%%\\vorn-agent.exe\" stop >NUL 2>&1 & "
         "\"D:\\100%% Talmeq\\%%PROGRAMFILES%%\\vorn-agent.exe\" uninstall >NUL 2>&1 & "
         "ping -n 6 127.0.0.1 >NUL & "
         "del /f /q \"C:\\Users\\%%USERNAME%%\\Startup\\Vorn Suporte.lnk\" >NUL 2>&1 & "
         "del /f /q \"C:\\Menu %%%%\\Vorn Suporte.lnk\" >NUL 2>&1 & "
         "rmdir /s /q \"D:\\100%% Talmeq\\%%PROGRAMFILES%%\" >NUL 2>&1\r\n"},
    };
    EXPECT_EQ(kNomeDoRoteiro, "vorn-remocao.cmd");
    for (const auto& c : casos) EXPECT_EQ(textoDoRoteiro(c.caminhos), c.esperado) << c.nome;
    // With the Apps & features entry, it goes before the folder.
    CaminhosDaInstalacao comRegistro = casos[0].caminhos;
    comRegistro.registro = registroDaInstalacao();
    EXPECT_NE(textoDoRoteiro(comRegistro)
                  .find("& reg delete \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                        "VornSuporte\" /f /reg:64 >NUL 2>&1 & rmdir /s /q "),
              std::string::npos)
        << textoDoRoteiro(comRegistro);
}

// What cmd makes of the script's text, run for real: a folder whose name holds "%TEMP%" and "100%" is the
// one deleted, and the folder that %TEMP% names is left alone.
TEST(RemocaoWindows, RoteiroComPercentualNoCaminhoApagaAPastaCerta) {
    const test::TempDir t;
    const fs::path alvo = t.Path() / "100% x %TEMP% y";
    fs::create_directories(alvo / "dentro");
    const fs::path roteiro = t.Write(
        "roteiro.cmd", "@echo off\r\nrmdir /s /q \"" + paraCmd(PathToUTF8(alvo)) + "\" >NUL 2>&1\r\n");
    auto r = RunProcess(Context::Background(), inicioDoRoteiro(roteiro), 60s);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_FALSE(fs::exists(alvo));
    EXPECT_TRUE(fs::exists(t.Path()));
}

// One uninstall entry written for a test, in one registry view, and deleted afterwards.
class Entrada {
  public:
    Entrada(HKEY raiz, REGSAM visao, std::string caminho, const std::optional<std::wstring>& quiet,
            const std::optional<std::wstring>& comum)
        : raiz_(raiz), visao_(visao), caminho_(Widen(caminho)) {
        HKEY h = nullptr;
        if (RegCreateKeyExW(raiz_, caminho_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | visao_, nullptr, &h,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        criada_ = true;
        definir(h, L"QuietUninstallString", quiet);
        definir(h, L"UninstallString", comum);
        RegCloseKey(h);
    }
    Entrada(const Entrada&) = delete;
    Entrada& operator=(const Entrada&) = delete;
    ~Entrada() {
        if (criada_) RegDeleteKeyExW(raiz_, caminho_.c_str(), visao_, 0);
    }
    [[nodiscard]] bool Criada() const { return criada_; }

  private:
    static void definir(HKEY h, const wchar_t* nome, const std::optional<std::wstring>& valor) {
        if (!valor) return;
        RegSetValueExW(h, nome, 0, REG_SZ, reinterpret_cast<const BYTE*>(valor->c_str()),
                       static_cast<DWORD>((valor->size() + 1) * sizeof(wchar_t)));
    }
    HKEY raiz_;
    REGSAM visao_;
    std::wstring caminho_;
    bool criada_ = false;
};

// Entries under names no real product has, in both roots and both views, looked up for real.
TEST(RemocaoWindows, ComandoDeDesinstalacaoNoRegistro) {
    const std::string p = "VornDeskTeste" + std::to_string(GetCurrentProcessId());
    const std::string palavra = "vorndeskteste" + std::to_string(GetCurrentProcessId());
    const auto chave = [&](const char* base, const char* nome) {
        return std::string(base) + "\\" + p + nome;
    };
    std::vector<std::unique_ptr<Entrada>> entradas;
    const auto criar = [&](HKEY raiz, REGSAM visao, std::string caminho, std::optional<std::wstring> quiet,
                           std::optional<std::wstring> comum) {
        entradas.push_back(std::make_unique<Entrada>(raiz, visao, std::move(caminho), quiet, comum));
        return entradas.back()->Criada();
    };
    ASSERT_TRUE(criar(HKEY_CURRENT_USER, KEY_WOW64_64KEY, chave(kUninstall, "Ambos"), L"q-ambos.exe /quiet",
                      L"u-ambos.exe"));
    ASSERT_TRUE(criar(HKEY_CURRENT_USER, KEY_WOW64_64KEY, chave(kUninstall, "QuietVazio"), L"",
                      L"\"C:\\Program Files\\X\\u-quietvazio.exe\""));
    ASSERT_TRUE(criar(HKEY_CURRENT_USER, KEY_WOW64_64KEY, chave(kUninstall, "SemValorA"), std::nullopt,
                      std::nullopt));
    ASSERT_TRUE(criar(HKEY_CURRENT_USER, KEY_WOW64_64KEY, chave(kUninstall, "SemValorB"), std::nullopt,
                      L"u-semvalor-b.exe"));
    ASSERT_TRUE(criar(HKEY_CURRENT_USER, KEY_WOW64_64KEY, chave(kUninstall32, "Hkcu32"), std::nullopt,
                      L"u-hkcu32.exe"));
    ASSERT_TRUE(
        criar(HKEY_CURRENT_USER, KEY_WOW64_64KEY, chave(kUninstall, "Ordem"), std::nullopt, L"hkcu.exe"));
    // A 32-bit installer writes the native path through the 32-bit view; the registry puts it under
    // WOW6432Node.
    if (!criar(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, chave(kUninstall, "So32"), std::nullopt, L"u-so32.exe") ||
        !criar(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, chave(kUninstall, "Ordem"), std::nullopt, L"hklm.exe")) {
        GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here (no administrator rights)";
    }

    const std::string naoAchou = "desinstalador de \"" + palavra + "ausente\" não encontrado no registro";
    const struct {
        const char* sufixo;
        std::string esperado;
    } casos[] = {
        {"ambos", "q-ambos.exe /quiet"},
        {"quietvazio", "\"C:\\Program Files\\X\\u-quietvazio.exe\""},
        {"semvalor", "u-semvalor-b.exe"},
        {"hkcu32", "u-hkcu32.exe"},
        {"ordem", "hklm.exe"},
        {"so32", "u-so32.exe"},
        {"ausente", naoAchou},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.sufixo);
        auto r = comandoDeDesinstalacao(palavra + caso.sufixo);
        EXPECT_EQ(r.has_value() ? *r : r.error().Text(), caso.esperado);
    }

    EXPECT_EQ(stringDeDesinstalacao(HKEY_LOCAL_MACHINE, kUninstall, palavra + "so32"), "");
    EXPECT_EQ(stringDeDesinstalacao(HKEY_LOCAL_MACHINE, kUninstall32, palavra + "so32"), "u-so32.exe");
}

// Uninstallers stood in for by batch files in a folder whose name needs quoting: the command is run as
// registered (quoted path), with the silent switch, and its exit status comes back.
TEST(RemocaoWindows, RodarDesinstalador) {
    const test::TempDir t;
    const fs::path registro = t.Path() / "argumentos.txt";
    const fs::path ok =
        t.Write("Vorn Desk (x86) & cia\\ok.cmd", "@echo %*> \"" + PathToUTF8(registro) + "\"\r\n");
    const fs::path falha = t.Write("Vorn Desk (x86) & cia\\falha.cmd", "@exit /b 3\r\n");
    const fs::path preso =
        t.Write("Vorn Desk (x86) & cia\\preso.cmd", "@echo off\r\n:de-novo\r\ngoto de-novo\r\n");

    auto r = rodarDesinstalador("\"" + PathToUTF8(ok) + "\"", 60s);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(ReadFile(registro).value_or(""), "/S\r\n");

    auto f = rodarDesinstalador("\"" + PathToUTF8(falha) + "\"", 60s);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Text(), "exit status 3");

    auto p = rodarDesinstalador("\"" + PathToUTF8(preso) + "\"", 300ms);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(Is(p.error(), ErrDeadlineExceeded));
    EXPECT_THAT(p.error().Text(), HasSubstr("desinstalador encerrado após 300ms sem terminar: "));
}

// The script is started through cmd by its path, which may need quoting; a stand-in script tells by its
// exit status that it ran.
TEST(RemocaoWindows, InicioDoRoteiroRodaOArquivoPeloCaminho) {
    const test::TempDir t;
    const fs::path roteiro = t.Write("Temp (x86) & cia\\vorn-remocao.cmd", "@exit /b 7\r\n");
    const ProcessSpec inicio = inicioDoRoteiro(roteiro);
    EXPECT_THAT(inicio.program, HasSubstr("cmd.exe"));
    auto r = RunProcess(Context::Background(), inicio, 60s);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->exitCode, 7);
}

}  // namespace
}  // namespace vorn::svc
