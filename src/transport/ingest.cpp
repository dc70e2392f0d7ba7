#include "transport/ingest.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "transport/client.hpp"

namespace vorn::transport {

const Error ErrAguardandoAprovacao("máquina aguardando aprovação no CRM");
const Error ErrCredencialRecusada("credencial recusada pelo servidor");

namespace {

// Lenient: the first JSON value of the text is decoded and whatever follows it ignored; text that does not
// start with a JSON object gives an empty reply; a key of the wrong type is left at its zero value while
// the others are still taken.
RespostaDoIngest DecodeRespostaDoIngest(std::string_view text) {
    RespostaDoIngest r;
    // Only the first JSON value is the reply: whatever the server sends after it does not undo the orders.
    auto j = ParseFirstJson(text);
    if (!j || !j->is_object()) return r;
    const auto boolean = [&](const char* key, bool& out) {
        auto it = j->find(key);
        if (it != j->end() && it->is_boolean()) out = it->get<bool>();
    };
    boolean("uninstall", r.Uninstall);
    boolean("want_inventory", r.WantInventory);
    boolean("support_novo", r.SupportNovo);
    if (auto it = j->find("client_name"); it != j->end() && it->is_string())
        r.ClientName = it->get<std::string>();
    return r;
}

}  // namespace

Result<RespostaDoIngest> Client::Ingest(const Context& ctx, std::string_view machineID,
                                        std::string_view apiKey, const collector::Snapshot& s) const {
    auto body = collector::EncodeSnapshot(s, JsonLayout::Compact);
    if (!body) return Fail(Wrap(body.error(), "transport: ingest: serializar snapshot: "));
    // The reply is read only up to its cap: a longer one is cut there and, no longer being JSON, carries
    // no orders.
    auto res = send(ctx, machineID, apiKey, "POST", "/v1/ingest", std::string_view(*body), "",
                    {kIngestReplyCap, OverCap::kTruncate});
    if (!res) {
        return Fail(res.error().As("transport: ingest: montar request: ",
                                   "transport: ingest: assinar request: ", "transport: ingest: "));
    }
    if (res->status == 200 || res->status == 202) {
        if (res->truncated) return RespostaDoIngest{};
        return DecodeRespostaDoIngest(res->body);
    }
    const std::string errBody = res->body.substr(0, std::min(res->body.size(), kErrorBodyCap));
    for (const auto& [status, sentinel] :
         {std::pair{401, &ErrCredencialRecusada}, std::pair{403, &ErrAguardandoAprovacao}}) {
        if (res->status == status) {
            return Fail(
                Error::Wrapping(*sentinel, fmt::format("{}: {}", sentinel->Text(), TrimSpace(errBody))));
        }
    }
    return Failf("transport: ingest: status {}: {}", res->status, errBody);
}

Result<void> Client::SendInventory(const Context& ctx, std::string_view machineID, std::string_view apiKey,
                                   std::string_view inventoryJSON) const {
    auto res = send(ctx, machineID, apiKey, "POST", "/v1/inventory", inventoryJSON, "",
                    {kErrorBodyCap, OverCap::kTruncate});
    if (!res) {
        return Fail(res.error().As("transport: inventário: montar request: ",
                                   "transport: inventário: assinar request: ", "transport: inventário: "));
    }
    if (res->status == 200 || res->status == 202) return {};
    return Failf("transport: inventário: status {}: {}", res->status, res->body);
}

}  // namespace vorn::transport
