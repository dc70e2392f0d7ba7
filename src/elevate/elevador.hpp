// The elevators of this platform and the pieces they share. Windows asks through the consent prompt
// (ShellExecute with the "runas" verb); Linux asks polkit through pkexec, whose path is a parameter so tests
// can put a stub program in its place.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "elevate/elevate.hpp"

namespace vorn::elevate {

// "elevate: permissão negada pelo usuário": the prompt was cancelled or the user could not authenticate.
extern const Error ErrPermissaoNegada;

struct Opcoes {
    // Linux: the pkexec program. Unused on Windows.
    std::string pkexec = "/usr/bin/pkexec";
};

[[nodiscard]] std::unique_ptr<Elevator> NewElevator(const Opcoes& opcoes = {});

// Splits one Windows command-line text into its arguments by the rules of the Windows C runtime: white space
// separates arguments, double quotes group, 2n backslashes before a quote give n backslashes and a grouping
// quote, 2n+1 give n backslashes and a literal quote, other backslashes are literal, and "" inside a quoted
// part is one literal quote. The Linux elevator uses it to hand pkexec the argv a Windows program would see.
[[nodiscard]] std::vector<std::string> DividirLinhaDeComando(std::string_view linha);

}  // namespace vorn::elevate
