// The client's command line. Only the first argument counts, matched exactly: "--startup" starts hidden
// (and quietly gives way to a copy that already runs); "--uninstall-panel [pid]" is the removal run of the
// elevated temporary copy, which waits for process `pid` first.
#pragma once

#include <string>
#include <vector>

namespace vorn::client {

struct Comando {
    enum class Modo { Normal, Startup, DesinstalarPainel };
    Modo modo = Modo::Normal;
    long pid = 0;  // DesinstalarPainel: the process to wait for; 0 when missing or not a number
    friend bool operator==(const Comando&, const Comando&) = default;
};

// `args` without the program's name.
[[nodiscard]] Comando tratarComando(const std::vector<std::string>& args);

}  // namespace vorn::client
