// The Windows side of the removal: the uninstall registry search, for the platform file and its tests.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "svc/remocao.hpp"

namespace vorn::svc {

struct LocalDeDesinstalacao {
    HKEY raiz;
    const char* caminho;
};

// Searched in this order. The agent is 64-bit: the first path is read in the native view, and the
// WOW6432Node path reaches what 32-bit installers registered.
inline const std::array<LocalDeDesinstalacao, 4> kLocaisDeDesinstalacao = {{
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {HKEY_CURRENT_USER, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

// A text as it must be written in a .cmd script to reach the command as is: cmd expands %NAME% in a script
// even between double quotes, so every "%" is doubled.
[[nodiscard]] std::string paraCmd(std::string_view texto);

// The uninstall command under one location: the first subkey, in the registry's order, whose lowercase
// name contains `produto` and which has a non-empty "QuietUninstallString" or, failing that,
// "UninstallString". Empty when there is none or the location cannot be read.
[[nodiscard]] std::string stringDeDesinstalacao(HKEY raiz, std::string_view caminho,
                                                std::string_view produto);

}  // namespace vorn::svc
