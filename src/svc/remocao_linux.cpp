// Linux: the package database stands in for the uninstall registry, and the removal script is a /bin/sh
// script with the same eight steps as the Windows one.
#include "svc/remocao_linux.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/env.hpp"
#include "base/text.hpp"
#include "config/locations.hpp"

namespace vorn::svc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShell = "/bin/sh";
// dpkg-query only reads the local database; longer than this means it waits on something else.
constexpr Duration kLimiteDaConsulta = 30s;

// A text as one word for sh, whatever it contains: single quotes, each ' written as '\''. The paths come
// from environment variables, so they may hold anything.
std::string palavraDoShell(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace

const std::string_view detail::kNomeDoRoteiro = "vorn-remocao.sh";

Result<std::string> comandoDeDesinstalacao(std::string_view produto) {
    return comandoDeDesinstalacao(produto, kDpkgQuery);
}

Result<std::string> comandoDeDesinstalacao(std::string_view produto, const std::string& dpkgQuery) {
    const ProcessSpec consulta{
        .program = dpkgQuery, .args = {"-W", "-f=${db:Status-Abbrev} ${Package}\n"}, .rawCommandLine = {}};
    auto saida = RunProcess(Context::Background(), consulta, kLimiteDaConsulta, 16 << 20);
    if (saida && saida->exitCode == 0) {
        for (const std::string& linha : Split(saida->stdoutText, '\n')) {
            // "ii  nome": wanted state "install", current state "installed", no error flag.
            const std::string_view l = TrimSpace(linha);
            const auto espaco = l.find(' ');
            if (espaco == std::string_view::npos || l.substr(0, espaco) != "ii") continue;
            const std::string_view pacote = TrimSpace(l.substr(espaco));
            if (ToLowerASCII(pacote).find(produto) != std::string::npos)
                return fmt::format("dpkg --purge {}", pacote);
        }
    }
    return Failf("desinstalador de {} não encontrado no registro", Quote(produto));
}

std::string pacoteInstalado(std::string_view pacote, const std::string& dpkgQuery) {
    const ProcessSpec consulta{.program = dpkgQuery,
                               .args = {"-W", "-f=${db:Status-Abbrev}", std::string(pacote)},
                               .rawCommandLine = {}};
    auto saida = RunProcess(Context::Background(), consulta, kLimiteDaConsulta, 4096);
    if (!saida || saida->exitCode != 0 || !saida->stdoutText.starts_with("ii")) return {};
    return std::string(pacote);
}

std::string detail::registroDaInstalacao() {
    return pacoteInstalado(kPacote, kDpkgQuery);
}

ProcessSpec detail::chamadaDoDesinstalador(std::string_view comando) {
    return ProcessSpec{.program = kShell, .args = {"-c", std::string(comando)}, .rawCommandLine = {}};
}

std::string detail::textoDoRoteiro(const CaminhosDaInstalacao& c) {
    constexpr std::string_view calado = " >/dev/null 2>&1\n";
    const std::string agente = palavraDoShell(c.agente);
    std::vector<std::string> comandos = {
        "sleep 5", "pkill -x VornSuporte", agente + " stop", agente + " uninstall", "sleep 5",
    };
    // The package's own removal finds the service gone and deletes the files it lists; what it leaves (the
    // update's backup, a conffile kept by a plain removal) goes with the folder and shortcuts below.
    if (!c.registro.empty()) comandos.push_back("dpkg --remove " + palavraDoShell(c.registro));
    comandos.push_back("rm -f -- " + palavraDoShell(c.atalhoDeLogon));
    comandos.push_back("rm -f -- " + palavraDoShell(c.atalhoDoMenu));
    comandos.push_back("rm -rf -- " + palavraDoShell(c.pastaDeInstalacao));
    std::string s = "#!/bin/sh\n";
    for (const std::string& comando : comandos) {
        s += comando;
        s += calado;
    }
    return s;
}

namespace {

// systemd sets INVOCATION_ID in every process it starts for a unit.
bool sobSystemd() {
    std::error_code ec;
    return LookupEnv("INVOCATION_ID").has_value() && fs::exists(kSystemdRun, ec);
}

}  // namespace

ProcessSpec detail::inicioDoRoteiro(const fs::path& roteiro) {
    return svc::inicioDoRoteiro(roteiro, sobSystemd() ? kSystemdRun : "");
}

ProcessSpec inicioDoRoteiro(const fs::path& roteiro, const std::string& systemdRun) {
    if (systemdRun.empty())
        return ProcessSpec{.program = kShell, .args = {PathToUTF8(roteiro)}, .rawCommandLine = {}};
    return ProcessSpec{.program = systemdRun,
                       .args = {"--quiet", "--collect", "--unit=VornAgentRemoval",
                                "--description=Vorn Suporte: remoção", kShell, PathToUTF8(roteiro)},
                       .rawCommandLine = {}};
}

fs::path detail::pastaTemporaria() {
    // The service's /tmp is a private one, which the unit that runs the script would not see.
    if (sobSystemd()) return config::LocationsFromEnvironment().dataDir;
    return PathFromUTF8(EnvOr("TMPDIR", "/tmp"));
}

Result<fs::path> detail::pastaPrivadaNova(const fs::path& pasta) {
    std::string modelo = PathToUTF8(pasta / "vorn-remocao-XXXXXX");
    if (::mkdtemp(modelo.data()) == nullptr)
        return Failf("criar pasta privada em {}: {}", PathToUTF8(pasta), SystemErrorText(errno));
    return PathFromUTF8(modelo);
}

}  // namespace vorn::svc
