// Written by hand: no Debian library parses a command line by the Windows C runtime's rules, and the Linux
// elevator must give the elevated program the same arguments Windows would.
#include "elevate/elevador.hpp"

namespace vorn::elevate {

const Error ErrPermissaoNegada("elevate: permissão negada pelo usuário");

std::vector<std::string> DividirLinhaDeComando(std::string_view linha) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const auto espaco = [&](std::size_t k) { return linha[k] == ' ' || linha[k] == '\t'; };
    for (;;) {
        while (i < linha.size() && espaco(i)) ++i;
        if (i == linha.size()) return args;
        std::string arg;
        bool aspas = false;
        while (i < linha.size() && (aspas || !espaco(i))) {
            if (linha[i] == '\\') {
                std::size_t barras = 0;
                while (i < linha.size() && linha[i] == '\\') {
                    ++barras;
                    ++i;
                }
                if (i < linha.size() && linha[i] == '"') {
                    arg.append(barras / 2, '\\');
                    if (barras % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even count leaves the quote to group, below.
                } else {
                    arg.append(barras, '\\');
                }
                continue;
            }
            if (linha[i] == '"') {
                if (aspas && i + 1 < linha.size() && linha[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                aspas = !aspas;
                ++i;
                continue;
            }
            arg += linha[i++];
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace vorn::elevate
