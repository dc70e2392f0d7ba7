// The desktop client's own update run as the client runs it, for the package tests: the portal's catalogue
// asked, the `cliente` package downloaded, checked against the build's pinned signer and installed through
// the elevator. Only what a test cannot reach from outside is a parameter: the portal's test certificate, the
// roots that make the test signer's chain trusted, the pkexec program and the temporary folder.
//   atualizar-cliente PORTAL TLS_CA.pem RAIZES.pem PKEXEC TEMP
// Prints the CheckUpdate answer and then the ApplyUpdate message; exit 0 when the package was started.
#include <atomic>
#include <iostream>

#include "appinfo/appinfo.hpp"
#include "base/files.hpp"
#include "client/atualizar.hpp"
#include "elevate/elevador.hpp"

int main(int argc, char** argv) {
    using namespace vorn;
    if (argc != 6) {
        std::cerr << "uso: atualizar-cliente PORTAL TLS_CA.pem RAIZES.pem PKEXEC TEMP\n";
        return 2;
    }
    auto ca = ReadFile(PathFromUTF8(argv[2]));
    if (!ca) {
        std::cerr << ca.error().Text() << "\n";
        return 2;
    }
    assinatura::Politica politica = assinatura::PoliticaPadrao();
    politica.raizesConfiaveis = argv[3];
    auto elevador = elevate::NewElevator({.pkexec = argv[4]});
    std::atomic<bool> instaladorAberto{false};
    client::Atualizador atualizador(
        client::OpcoesDaAtualizacao{
            .portalBase = argv[1],
            .politica = politica,
            .assinanteEsperado = std::string(assinatura::AssinanteEsperado()),
            .pastaTemporaria = PathFromUTF8(argv[5]),
            .versao = std::string(appinfo::Version()),
            .novoClientePortal = [pem = *ca] { return atualizacao::ClienteHTTP({.extraRootsPem = pem}); },
        },
        *elevador, instaladorAberto);

    const client::UpdateView v = atualizador.CheckUpdate();
    std::cout << ToJson(v).dump() << "\n";
    const client::InstallResult r = atualizador.ApplyUpdate();
    std::cout << r.Mensagem << "\n";
    return r.OK ? 0 : 1;
}
