// Linux: the package is a Debian package, installed by dpkg run through the elevation prompt.
#include "client/atualizar.hpp"

namespace vorn::client {
namespace {

// One argument quoted by the Windows command-line rules the Elevator's parameters follow: inside the quotes a
// quote is escaped with a backslash, and backslashes are doubled where they precede a quote. Written here
// because the rules are those of a Windows parser, which no Linux library offers.
std::string entreAspas(std::string_view arg) {
    std::string out = "\"";
    std::size_t barras = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++barras;
            continue;
        }
        out.append(c == '"' ? barras * 2 + 1 : barras, '\\');
        barras = 0;
        out += c;
    }
    out.append(barras * 2, '\\');
    out += '"';
    return out;
}

}  // namespace

ComandoDeInstalacao comandoDeInstalacao(const std::filesystem::path& pacote, const std::string& instalador) {
    return ComandoDeInstalacao{.arquivo = instalador, .parametros = "-i " + entreAspas(PathToUTF8(pacote))};
}

}  // namespace vorn::client
