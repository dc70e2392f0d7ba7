// Windows: the uninstall registry, cmd for the uninstaller, and a cmd script for the removal.
#include "svc/remocao_windows.hpp"

#include <fmt/format.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"

namespace vorn::svc {
namespace {

// The names of all subkeys, or nullopt when the key cannot be opened or listed.
std::optional<std::vector<std::wstring>> subchaves(HKEY raiz, const std::wstring& caminho) {
    const RegKey k(raiz, caminho, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY);
    if (k.get() == nullptr) return std::nullopt;
    std::vector<std::wstring> nomes;
    for (DWORD i = 0;; ++i) {
        wchar_t nome[256];  // key names are at most 255 characters
        DWORD n = 256;
        const LSTATUS rc = RegEnumKeyExW(k.get(), i, nome, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return nomes;
        if (rc != ERROR_SUCCESS) return std::nullopt;
        nomes.emplace_back(nome, n);
    }
}

// A text value (REG_SZ or REG_EXPAND_SZ, not expanded); empty when missing or of another type.
std::wstring valorDeTexto(HKEY chave, const wchar_t* nome) {
    constexpr DWORD kTipos = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    for (;;) {
        DWORD bytes = 0;
        if (RegGetValueW(chave, nullptr, nome, kTipos, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return {};
        std::wstring valor(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(valor.size() * sizeof(wchar_t));
        const LSTATUS rc = RegGetValueW(chave, nullptr, nome, kTipos, nullptr, valor.data(), &bytes);
        if (rc == ERROR_MORE_DATA) continue;  // it grew between the two reads
        if (rc != ERROR_SUCCESS) return {};
        valor.resize(wcsnlen(valor.c_str(), valor.size()));
        return valor;
    }
}

std::string pastaDoSistema() {
    std::wstring buf(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    buf.resize(n < buf.size() ? n : 0);
    return buf.empty() ? std::string("C:\\Windows\\System32") : Narrow(buf);
}

// cmd /C with the whole rest wrapped in one more pair of quotes: cmd drops the first and the last quote
// of what follows /C, so the text inside, quoted paths and all, runs as it is written.
ProcessSpec cmdC(std::string texto) {
    return ProcessSpec{
        .program = pastaDoSistema() + "\\cmd.exe",
        .args = {"/C", texto},
        .rawCommandLine = "cmd /C \"" + texto + "\"",
    };
}

}  // namespace

const std::string_view detail::kNomeDoRoteiro = "vorn-remocao.cmd";

std::string stringDeDesinstalacao(HKEY raiz, std::string_view caminho, std::string_view produto) {
    const std::wstring base = Widen(caminho);
    const auto nomes = subchaves(raiz, base);
    if (!nomes) return {};
    for (const std::wstring& nome : *nomes) {
        if (ToLowerASCII(Narrow(nome)).find(produto) == std::string::npos) continue;
        const RegKey k(raiz, base + L"\\" + nome, KEY_QUERY_VALUE | KEY_WOW64_64KEY);
        if (k.get() == nullptr) continue;
        std::wstring comando = valorDeTexto(k.get(), L"QuietUninstallString");
        if (comando.empty()) comando = valorDeTexto(k.get(), L"UninstallString");
        if (!comando.empty()) return Narrow(comando);
    }
    return {};
}

Result<std::string> comandoDeDesinstalacao(std::string_view produto) {
    for (const auto& local : kLocaisDeDesinstalacao) {
        std::string comando = stringDeDesinstalacao(local.raiz, local.caminho, produto);
        if (!comando.empty()) return comando;
    }
    return Failf("desinstalador de {} não encontrado no registro", Quote(produto));
}

ProcessSpec detail::chamadaDoDesinstalador(std::string_view comando) {
    return cmdC(std::string(comando) + " /S");
}

std::string paraCmd(std::string_view texto) {
    std::string out;
    for (const char ch : texto) {
        out += ch;
        if (ch == '%') out += '%';
    }
    return out;
}

std::string detail::textoDoRoteiro(const CaminhosDaInstalacao& c) {
    // The script runs detached, without a console and with its input redirected, where "timeout" refuses
    // to wait and returns at once; ping waits about one second between its N+1 echoes of the loopback.
    constexpr std::string_view kPausa = "ping -n 6 127.0.0.1 >NUL";
    std::vector<std::string> comandos = {
        std::string(kPausa),
        fmt::format("taskkill /IM {} /F >NUL 2>&1", "VornSuporte.exe"),
        fmt::format("\"{}\" stop >NUL 2>&1", paraCmd(c.agente)),
        fmt::format("\"{}\" uninstall >NUL 2>&1", paraCmd(c.agente)),
        std::string(kPausa),
        fmt::format("del /f /q \"{}\" >NUL 2>&1", paraCmd(c.atalhoDeLogon)),
        fmt::format("del /f /q \"{}\" >NUL 2>&1", paraCmd(c.atalhoDoMenu)),
    };
    // The Apps & features entry, written by the 64-bit view of the installer; never the whole hive.
    if (!c.registro.empty())
        comandos.push_back(fmt::format("reg delete \"HKLM\\{}\" /f /reg:64 >NUL 2>&1", paraCmd(c.registro)));
    comandos.push_back(fmt::format("rmdir /s /q \"{}\" >NUL 2>&1", paraCmd(c.pastaDeInstalacao)));
    return fmt::format("@echo off\r\n{}\r\n", fmt::join(comandos, " & "));
}

std::string detail::registroDaInstalacao() {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VornSuporte";
}

ProcessSpec detail::inicioDoRoteiro(const fs::path& roteiro) {
    return cmdC("\"" + PathToUTF8(roteiro) + "\"");
}

Result<fs::path> detail::pastaPrivadaNova(const fs::path& pasta) {
    // The account that creates it (LocalSystem for the service) and Administrators, nothing inherited from
    // the shared temporary folder, whose list lets every user create and own entries.
    static constexpr const wchar_t* kPrivada = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivada, SDDL_REVISION_1, &sd, nullptr))
        return Failf("criar pasta privada em {}: {}", PathToUTF8(pasta), WindowsErrorText(GetLastError()));
    const std::unique_ptr<void, decltype(&LocalFree)> libera(sd, &LocalFree);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    for (int tentativa = 0;; ++tentativa) {
        auto aleatorio = RandomBytes(8);
        if (!aleatorio)
            return Fail(Wrap(aleatorio.error(), "criar pasta privada em {}: ", PathToUTF8(pasta)));
        const fs::path nova = pasta / PathFromUTF8("vorn-remocao-" + HexEncode(*aleatorio));
        // CreateDirectoryW fails on any existing entry of that name, so nothing left there is taken over.
        if (CreateDirectoryW(nova.c_str(), &sa)) return nova;
        const DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS || tentativa >= 8)
            return Failf("criar pasta privada em {}: {}", PathToUTF8(pasta), WindowsErrorText(e));
    }
}

fs::path detail::pastaTemporaria() {
    std::wstring buf(MAX_PATH + 1, L'\0');
    const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0 || n > buf.size()) return PathFromUTF8("C:\\Windows\\Temp");
    buf.resize(n);
    return fs::path(buf);
}

}  // namespace vorn::svc
