#include "client/comando.hpp"

#include <charconv>
#include <string_view>

namespace vorn::client {
namespace {

// A decimal number with an optional sign, as the removal's caller writes it; anything else is 0.
long numero(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    long v = 0;
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || erro != std::errc() || fim != s.data() + s.size()) return 0;
    return v;
}

}  // namespace

Comando tratarComando(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    if (args[0] == "--uninstall-panel")
        return Comando{Comando::Modo::DesinstalarPainel, args.size() > 1 ? numero(args[1]) : 0};
    if (args[0] == "--startup") return Comando{Comando::Modo::Startup, 0};
    return {};
}

}  // namespace vorn::client
