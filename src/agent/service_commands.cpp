/*
 * Runs the service commands through the ServiceLayer it is given, turning a failed Result into a
 * message on `err` and exit code 1. The plain control words make a single layer call. Provisioning
 * checks its input, saves the configuration and only then touches the service, so the service
 * starts with the new settings already on disk.
 */
#include "agent/service_commands.hpp"

#include "base/flags.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "store/store.hpp"
#include "svc/definition.hpp"

namespace vorn::agent {

bool servicoJaExiste(const Error& err) {
    // The match is on the error's wording, without regard to case. A layer whose message lacks
    // this phrase would make a repeated provision fail at the install step.
    return ToLowerASCII(err.Text()).find("already exists") != std::string::npos;
}

int controlService(const std::string& word, svc::ServiceLayer& layer, std::ostream& out, std::ostream& err) {
    auto def = svc::DefinicaoDoServico();
    if (!def) {
        err << word << ": criar definição do serviço: " << def.error().Text() << '\n';
        return 1;
    }
    Result<void> r;
    if (word == "install") {
        r = layer.Install(*def);
    } else if (word == "uninstall") {
        r = layer.Uninstall(*def);
    } else if (word == "start") {
        r = layer.Start(*def);
    } else if (word == "stop") {
        r = layer.Stop(*def);
    } else {
        // Any word not matched above lands here, so the caller must have checked the word already.
        r = layer.Restart(*def);
    }
    if (!r) {
        err << word << " falhou: " << r.error().Text() << '\n';
        return 1;
    }
    out << word << ": ok\n";
    return 0;
}

int runProvision(const std::vector<std::string>& args, svc::ServiceLayer& layer, std::ostream& out,
                 std::ostream& err, const config::Locations& at) {
    FlagSet flags("provision");
    const std::string& server =
        flags.String("server", "", std::string("endereço do servidor, ex: ") + kExemploServidor);
    const std::string& code = flags.String("code", "", "código de instalação do cliente, ex: R4TW-9PNC");
    if (auto status = flags.ParseForExit(args, err)) return *status;

    // A load that fails yields a default Config, so the arguments alone can be enough. Loaded
    // values also stand in for a flag that is absent or blank.
    const config::Config loaded = config::Load(at.dataDir).value_or(config::Config{});
    std::string address(TrimSpace(server));
    if (address.empty()) address = loaded.ServerURL;
    std::string codigo(TrimSpace(code));
    if (codigo.empty()) codigo = loaded.EnrollToken;

    if (!config::URLSegura(address)) {
        err << "provision: endereço do servidor inválido — use algo como " << kExemploServidor << '\n';
        return 1;
    }
    const std::string normalizado = config::NormalizarCodigo(codigo);
    // Once a store exists in the data directory the code may be missing or malformed; without one
    // it must have the full length.
    if (!store::Exists(at.dataDir) && normalizado.size() != config::kCodeLength) {
        err << "provision: o código de instalação tem 8 caracteres, como R4TW-9PNC\n";
        return 1;
    }

    // Starting from the loaded values keeps the settings this command does not change.
    config::Config cfg = loaded;
    while (!address.empty() && address.back() == '/') address.pop_back();
    cfg.ServerURL = address;
    // Without a full-length code, the token loaded earlier stays as it was.
    if (normalizado.size() == config::kCodeLength) cfg.EnrollToken = normalizado;
    if (auto s = config::Save(at.dataDir, cfg); !s) {
        err << "provision: gravar configuração: " << s.error().Text() << '\n';
        return 1;
    }

    auto def = svc::DefinicaoDoServico();
    if (!def) {
        err << "provision: criar definição do serviço: " << def.error().Text() << '\n';
        return 1;
    }
    // An existing registration is no failure, so the command can be repeated to change the address
    // or code.
    if (auto i = layer.Install(*def); !i && !servicoJaExiste(i.error())) {
        err << "provision: registrar serviço: " << i.error().Text() << '\n';
        return 1;
    }
    (void)layer.Stop(*def);  // it may not be running
    if (auto s = layer.Start(*def); !s) {
        err << "provision: iniciar serviço: " << s.error().Text() << '\n';
        return 1;
    }
    out << "provision: ok\n";
    return 0;
}

}  // namespace vorn::agent
