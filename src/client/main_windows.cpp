// VornSuporte's entry on Windows: Unicode arguments, the folders from the environment, and Ctrl-C or the
// console's close turned into a full quit (when there is a console: the windowless run).
#include <windows.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/winstr.hpp"
#include "client/janela.hpp"
#include "client/programa.hpp"

namespace fs = std::filesystem;

namespace {

std::mutex mu;
std::function<void()> fim;  // the installed stop handler; the console's handler runs on a thread of its own

BOOL WINAPI aoControle(DWORD tipo) {
    if (tipo != CTRL_C_EVENT && tipo != CTRL_BREAK_EVENT && tipo != CTRL_CLOSE_EVENT) return FALSE;
    std::lock_guard lk(mu);
    if (!fim) return FALSE;
    fim();
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vorn::Narrow(argv[i]));

    std::error_code ec;
    fs::path temporaria = fs::temp_directory_path(ec);
    if (ec) temporaria = vorn::PathFromUTF8(vorn::EnvOr("TEMP", "C:\\Windows\\Temp"));
    const fs::path local = vorn::PathFromUTF8(vorn::EnvOr("LOCALAPPDATA", vorn::PathToUTF8(temporaria)));
    SetConsoleCtrlHandler(&aoControle, TRUE);
    vorn::client::Ambiente amb{
        .pastaDeDados = vorn::PathFromUTF8(vorn::EnvOr("ProgramData", "C:\\ProgramData")) / "VornAgent",
        .temporaria = temporaria,
        .pastaDaInstancia = {},  // the guard's objects are named in the session's namespace
        .perfilDoNavegador = local / "VornSuporte" / "Edge",
        .navegador = vorn::client::LocalizarNavegador(),
        .aoPedirFim =
            [](std::function<void()> f) {
                std::lock_guard lk(mu);
                fim = std::move(f);
            },
        .saida = &std::cout,
        .erro = &std::cerr};
    const int rc = vorn::client::Principal(args, amb);
    std::cout.flush();
    return rc;
}
