#include "enroll/enroll.hpp"

#include <mutex>
#include <optional>

#include "appinfo/appinfo.hpp"

namespace vorn::enroll {
namespace {

// A credential the server granted that could not be stored: every enrolment creates a machine on the
// server, so the next attempt of this process stores this one instead of asking again. It is kept only in
// memory (nowhere on disk could hold the key protected while storing is what fails) and only for the
// server and installation code it was granted for.
struct Concedida {
    std::string server;
    std::string token;
    store::Credential cred;
};

struct Pendente {
    std::mutex mu;
    std::optional<Concedida> concedida;
};

// Once per process: it stands for what the server has already done for this machine.
Pendente& pendente() {
    static Pendente p;
    return p;
}

}  // namespace

Result<store::Credential> EnsureEnrolled(const Context& ctx, const transport::Client& client,
                                         const config::Config& cfg) {
    if (store::Exists()) return store::Load();
    if (cfg.EnrollToken.empty()) {
        return Failf("enroll: nenhuma credencial local e enroll_token ausente na configuração");
    }
    Pendente& p = pendente();
    std::lock_guard lock(p.mu);
    if (p.concedida && (p.concedida->server != client.BaseURL() || p.concedida->token != cfg.EnrollToken))
        p.concedida.reset();  // provisioned again for another server or code since
    if (!p.concedida) {
        // Ask the server only once the credential it grants can be kept.
        if (auto probe = store::ProbeSave(); !probe)
            return Fail(Wrap(probe.error(), "enroll: salvar credencial: "));
        const std::string host = hostname().value_or("unknown-host");
        const std::string hw = hardwareID().value_or("unknown");
        auto e = client.Enroll(ctx, cfg.EnrollToken, host, hw, appinfo::Version());
        if (!e) return Fail(Wrap(e.error(), "enroll: "));
        p.concedida = Concedida{client.BaseURL(), cfg.EnrollToken, {e->machineID, e->apiKey}};
    }
    const store::Credential cred = p.concedida->cred;
    if (auto s = store::Save(cred.MachineID, cred.APIKey); !s)
        return Fail(Wrap(s.error(), "enroll: salvar credencial: "));
    p.concedida.reset();
    config::Config cleared = cfg;
    cleared.EnrollToken.clear();
    (void)config::Save(cleared);  // a failure here only means the next start loads the credential file
    return cred;
}

}  // namespace vorn::enroll
