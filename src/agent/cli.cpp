#include "agent/cli.hpp"

#include <array>
#include <string_view>
#include <thread>

#include "adminauth/adminauth.hpp"
#include "agent/collect.hpp"
#include "agent/service_commands.hpp"
#include "appinfo/appinfo.hpp"
#include "base/duration.hpp"
#include "base/env.hpp"
#include "logging/logging.hpp"
#include "svc/definition.hpp"
#include "svc/program.hpp"
#include "update/update.hpp"

namespace vorn::agent {
namespace {

constexpr std::array<std::string_view, 5> kControlWords = {"install", "uninstall", "start", "stop",
                                                           "restart"};

int runHashPassword(std::ostream& out, std::ostream& err) {
    const std::string senha = EnvOr("VORN_ADMIN_PASSWORD", "");
    if (senha.empty()) {
        err << "hash-password: defina VORN_ADMIN_PASSWORD no ambiente\n";
        return 1;
    }
    auto hash = adminauth::Derivar(senha);
    if (!hash) {
        err << "hash-password: " << hash.error().Text() << '\n';
        return 1;
    }
    out << *hash << '\n';
    return 0;
}

// rollback-check [DATA-FOLDER [WAIT]]: the watchdog over a swapped-in program, run from the previous one.
// The watchdog names the data folder, as it does not run in the service's environment; WAIT (a duration,
// "150s") is waited out first where no timer of the system does it.
int runRollbackCheck(const std::vector<std::string>& args, std::ostream& err, const config::Locations& at) {
    const fs::path dados = args.empty() ? at.dataDir : PathFromUTF8(args[0]);
    if (args.size() > 1) {
        auto espera = ParseDuration(args[1]);
        if (!espera) {
            err << "rollback-check: " << espera.error().Text() << '\n';
            return 2;
        }
        std::this_thread::sleep_for(*espera);
    }
    auto logger = logging::New(dados, false);
    if (!logger) {
        err << "logging: " << logger.error().Text() << '\n';
        return 1;
    }
    if (auto r = update::ReverterSeNaoConfirmada(update::AmbientePadrao(dados), **logger); !r) {
        (*logger)->Print(r.error().Text());
        err << r.error().Text() << '\n';
        return 1;
    }
    return 0;
}

// Service mode: the agent log (mirrored to the console when interactive) and the service program, run by
// the service manager or in the foreground until Ctrl-C.
int runService(std::ostream& err, const config::Locations& at) {
    auto layer = svc::NewServiceLayer();
    const bool interactive = layer->Interactive();
    auto logger = logging::New(at.dataDir, interactive);
    if (!logger) {
        err << "logging: " << logger.error().Text() << '\n';
        return 1;
    }
    // A build with a broken release key could never verify an update: refuse to run at all.
    if (auto key = update::CheckReleaseKey(); !key) {
        (*logger)->Print(key.error().Text());
        err << key.error().Text() << '\n';
        return 1;
    }
    auto def = svc::DefinicaoDoServico();
    if (!def) {
        (*logger)->Logf("criar serviço: {}", def.error().Text());
        return 1;
    }
    svc::AgentProgram program(*logger, at, svc::OpcoesDoSistema(at));
    if (auto r = layer->Run(*def, program); !r) {
        (*logger)->Logf("rodar serviço: {}", r.error().Text());
        return 1;
    }
    return 0;
}

}  // namespace

Command Classify(const std::vector<std::string>& args) {
    if (args.empty()) return Command::Service;
    const std::string& w = args.front();
    for (auto c : kControlWords) {
        if (w == c) return Command::Control;
    }
    if (w == "version") return Command::Version;
    if (w == "collect") return Command::Collect;
    if (w == "provision") return Command::Provision;
    if (w == "hash-password") return Command::HashPassword;
    if (w == "rollback-check") return Command::RollbackCheck;
    return Command::Service;
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         const config::Locations& at) {
    switch (Classify(args)) {
        case Command::Version:
            out << appinfo::Version() << '\n';
            return 0;
        case Command::HashPassword:
            return runHashPassword(out, err);
        case Command::RollbackCheck:
            return runRollbackCheck({args.begin() + 1, args.end()}, err, at);
        case Command::Control: {
            auto layer = svc::NewServiceLayer();
            return controlService(args.front(), *layer, out, err);
        }
        case Command::Collect:
            return runCollectOnce({args.begin() + 1, args.end()}, out, err);
        case Command::Provision: {
            auto layer = svc::NewServiceLayer();
            return runProvision({args.begin() + 1, args.end()}, *layer, out, err, at);
        }
        case Command::Service:
            return runService(err, at);
    }
    return 1;
}

}  // namespace vorn::agent
