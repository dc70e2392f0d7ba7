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

// The uninstall command under one location: the first subkey, in the registry's order, whose lowercase
// name contains `produto` and which has a non-empty "QuietUninstallString" or, failing that,
// "UninstallString". Empty when there is none or the location cannot be read.
[[nodiscard]] std::string stringDeDesinstalacao(HKEY raiz, std::string_view caminho,
                                                std::string_view produto);

}  // namespace vorn::svc
