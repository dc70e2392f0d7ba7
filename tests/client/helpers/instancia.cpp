// client_test_instancia <folder> <name> [--startup]: takes the instance guard as the client does and ends
// with 10 (first copy), 11 (another copy runs) or 12 (no guard).
#include "client/instancia.hpp"

#include <string>

#include "base/files.hpp"

int main(int argc, char** argv) {
    using vorn::client::Reserva;
    if (argc < 3) return 2;
    const bool startup = argc > 3 && std::string(argv[3]) == "--startup";
    const auto r = vorn::client::reservarInstancia(
        vorn::client::LocalDaInstancia{.nome = argv[2], .pasta = vorn::PathFromUTF8(argv[1])}, startup);
    switch (r.situacao) {
        case Reserva::Situacao::Primeira:
            return 10;
        case Reserva::Situacao::OutraAtiva:
            return 11;
        case Reserva::Situacao::SemGuarda:
            return 12;
    }
    return 3;
}
