// The download portal's catalogue (GET /api/agente/versao) as both programs read it, through the portal
// client and its redirect policy. Input: one byte choosing the status (a redirect takes its Location from
// the first line of the rest), then the reply body. Each entry of a catalogue that decodes goes on as the
// update does: its download address on the portal and the version comparison.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "atualizacao/atualizacao.hpp"
#include "fake_http.hpp"

using namespace vorn;

namespace {

constexpr int kStatuses[] = {200, 200, 302, 308, 404};

void Examine(const std::optional<atualizacao::Artefato>& a) {
    if (!a) return;
    (void)a->enderecoEm(atualizacao::PortalBase());
    (void)atualizacao::MaisNova(a->Versao, "0.3.0");
    (void)atualizacao::MaisNova("0.3.0", a->Versao);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FakeHttp* http = nullptr;
    static const atualizacao::ClientePortal cliente = [] {
        auto fake = std::make_unique<fuzz::FakeHttp>();
        http = fake.get();
        return atualizacao::ClientePortal(std::move(fake));
    }();

    fuzz::Input in(data, size);
    const int status = kStatuses[in.Choice(std::size(kStatuses))];
    std::string_view body = in.Rest();
    transport::HttpHeaders headers;
    if (status == 302 || status == 308) {
        const auto eol = body.find('\n');
        headers.push_back({"Location", std::string(body.substr(0, eol))});
        body = eol == std::string_view::npos ? std::string_view{} : body.substr(eol + 1);
    }
    http->Set(status, std::move(headers), body);

    auto catalogo = atualizacao::Consultar(Context::Background(), cliente, atualizacao::PortalBase());
    if (catalogo) {
        Examine(catalogo->Cliente);
        Examine(catalogo->Servico);
    }
    return 0;
}
