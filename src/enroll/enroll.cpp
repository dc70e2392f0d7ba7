#include "enroll/enroll.hpp"

#include "appinfo/appinfo.hpp"

namespace vorn::enroll {

Result<store::Credential> EnsureEnrolled(const Context& ctx, const transport::Client& client,
                                         const config::Config& cfg, const config::Locations& at) {
    if (store::Exists(at.dataDir)) return store::Load(at);
    if (cfg.EnrollToken.empty()) {
        return Failf("enroll: nenhuma credencial local e enroll_token ausente na configuração");
    }
    const std::string host = hostname().value_or("unknown-host");
    const std::string hw = hardwareID().value_or("unknown");
    auto e = client.Enroll(ctx, cfg.EnrollToken, host, hw, appinfo::Version());
    if (!e) return Fail(Wrap(e.error(), "enroll: "));
    if (auto s = store::Save(at, e->machineID, e->apiKey); !s)
        return Fail(Wrap(s.error(), "enroll: salvar credencial: "));
    config::Config cleared = cfg;
    cleared.EnrollToken.clear();
    (void)config::Save(at.dataDir,
                       cleared);  // a failure here only means the next start loads the credential file
    return store::Credential{e->machineID, e->apiKey};
}

}  // namespace vorn::enroll
