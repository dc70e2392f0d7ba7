// What the package tests ask of the programs' own code, so they check the installed product the way the
// agent and the client read it:
//   sonda desinstalador PALAVRA       the uninstall command the agent's removal finds for the word
//   sonda assinatura ARQUIVO [RAIZES] the signer of a downloaded client package as the client's update
//                                     checks it (the build's pinned fingerprints and expected signer name;
//                                     RAIZES: the trusted roots, Linux only)
// Prints the answer, or the error's text on standard error with exit 1.
#include <iostream>
#include <string>

#include "atualizacao/atualizacao.hpp"
#include "svc/remocao.hpp"

int main(int argc, char** argv) {
    const std::string comando = argc >= 3 ? argv[1] : "";
    if (comando == "desinstalador" && argc == 3) {
        auto r = vorn::svc::comandoDeDesinstalacao(argv[2]);
        if (!r) {
            std::cerr << r.error().Text() << "\n";
            return 1;
        }
        std::cout << *r << "\n";
        return 0;
    }
    if (comando == "assinatura" && (argc == 3 || argc == 4)) {
        vorn::assinatura::Politica politica = vorn::assinatura::PoliticaPadrao();
        if (argc == 4) politica.raizesConfiaveis = argv[3];
        auto r = vorn::atualizacao::VerificarPacote(argv[2], vorn::assinatura::AssinanteEsperado(), politica);
        if (!r) {
            std::cerr << r.error().Text() << "\n";
            return 1;
        }
        std::cout << r->NomeComum << " " << r->Impressao << "\n";
        return 0;
    }
    std::cerr << "uso: sonda desinstalador PALAVRA | sonda assinatura ARQUIVO [RAIZES]\n";
    return 2;
}
