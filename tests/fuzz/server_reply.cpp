// The monitoring server's replies as the agent's client reads them: enrolment, ingest, inventory and the
// six support calls. Input: one byte choosing the call, one choosing the status, then the reply body. The
// support records that decode are encoded again, as the bridge passes them on to the desktop client.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/json.hpp"
#include "fake_http.hpp"
#include "transport/client.hpp"

using namespace vorn;

namespace {

constexpr int kStatuses[] = {200, 202, 401, 403, 404, 500, 204, 302};

template <typename T>
void Reencode(const Result<T>& r) {
    if (r) (void)DumpCompact(transport::ToJson(*r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto http = std::make_shared<fuzz::FakeHttp>();
    static const transport::Client client("http://127.0.0.1:1", http);
    const Context ctx = Context::Background();

    fuzz::Input in(data, size);
    const std::size_t call = in.Choice(9);
    const int status = kStatuses[in.Choice(std::size(kStatuses))];
    http->Set(status, {{"Content-Type", "application/octet-stream"}}, in.Rest());

    const std::string id = "3f1c", key = "chave";
    switch (call) {
        case 0:
            (void)client.Enroll(ctx, "R4TW9PNC", "pc-01", "guid", "0.3.0");
            break;
        case 1:
            (void)client.Ingest(ctx, id, key, collector::Snapshot{});
            break;
        case 2:
            (void)client.SendInventory(ctx, id, key, "{}");
            break;
        case 3:
            Reencode(client.AbrirChamado(ctx, id, key, {"rede", "alta", "sem internet", "desde cedo"}));
            break;
        case 4:
            Reencode(client.ListarChamados(ctx, id, key));
            break;
        case 5:
            Reencode(client.MensagensDoChamado(ctx, id, key, "t1", 3));
            break;
        case 6:
            Reencode(client.EnviarMensagemDeSuporte(ctx, id, key, "t1", "olá", ""));
            break;
        case 7:
            Reencode(client.EnviarAnexo(ctx, id, key, "t1", "image/png", "\x89PNG"));
            break;
        default:
            (void)client.BaixarAnexo(ctx, id, key, "a/1");
            break;
    }
    return 0;
}
