// VornSuporte's process, after the platform's entry has gathered its folders: the command line, the
// instance guard, the objects behind the page's methods, the page transport, then the window shell with its
// tray and status loop until a full quit. Without a display the client runs windowless: guard, transport
// and status loop only, the page's address printed for a browser, until Encerrar or the entry's stop request
// (SIGTERM, Ctrl-C).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace vorn::client {

struct Ambiente {
    fs::path pastaDeDados;       // the agent's data directory (broker.json, last-snapshot.json, config.json)
    fs::path temporaria;         // the user's temporary folder
    fs::path pastaDaInstancia;   // the guard's folder (PastaDaInstancia); empty runs unguarded
    fs::path perfilDoNavegador;  // Windows: the Edge profile folder of the client's window
    std::string navegador;       // Windows: msedge.exe, or empty for the default browser
    fs::path moduloGrafico{};    // Linux: the window module's file (NovaJanela)
    bool automacaoDaJanela = false;  // OpcoesDaJanela::automacao
    // Installs the handler of the platform's stop request (SIGTERM and Ctrl-C); `fim` may run on any thread.
    std::function<void(std::function<void()> fim)> aoPedirFim;
    std::ostream* saida = nullptr;
    std::ostream* erro = nullptr;
};

// The process's exit status.
[[nodiscard]] int Principal(const std::vector<std::string>& args, const Ambiente& amb);

}  // namespace vorn::client
