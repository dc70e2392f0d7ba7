/*
 * Turns HTTP requests into calls on the Store and the Portal, and turns the results into JSON,
 * byte or text replies. routes() builds the table. Routes for enrolled machines go through a
 * wrapper that identifies the machine, by request signature or by bearer key, and refuses it
 * before the endpoint runs; the log line is written once the reply is known. Endpoints given a
 * ticket id ask notOwned whether it belongs to the calling machine before they touch it. DevServer
 * owns both Impl and the httpd::Server, whose handlers point back into Impl, so serving has to
 * stop before Impl is destroyed.
 */
#include "server.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <variant>

#include "base/json.hpp"
#include "config/config.hpp"

namespace vorn::devserver {

using httpd::Request;
using httpd::Response;
using httpd::TextReply;

namespace {

Response jsonReply(const Json& j) {
    return Response{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = DumpCompact(j)};
}

// Storage and portal failures end here: they become a 500 whose body carries the error's own text,
// while refusals caused by the request use 4xx replies.
Response internalError(const Error& e) {
    return TextReply(500, "erro interno: " + e.Text());
}

}  // namespace

// Holds what the handlers share. The lambdas made by routes() and the wrappers capture `this`, so
// an Impl must stay at one address and outlive the server that runs them.
struct DevServer::Impl {
    Impl(Store& s, ServerOptions o) : store(s), opts(o) {}

    // Borrowed, like the clock, log and portal pointers in `opts`: whoever creates the server
    // keeps them alive for as long as requests can arrive.
    Store& store;
    ServerOptions opts;
    // Shared by the signed routes, so a nonce spent on one of them is also known to the others.
    transport::NonceLog nonces;
    // Keeps the lines of requests handled at the same time from mixing in the log stream.
    std::mutex logMu;

    // One request's outcome and the machine it named, for the log line.
    struct Outcome {
        Response response;
        // "-" stays in the log line when no machine could be identified.
        std::string machine = "-";
        std::string detail{};  // appended to the line when not empty
    };
    using Handler = std::function<Outcome(const Request&)>;

    // The outermost wrapper of a route: it runs `h`, logs the outcome and passes on just the
    // response. The machine and detail fields exist for the log and do not reach the client.
    httpd::Handler logged(Handler h) {
        return [this, h = std::move(h)](const Request& req) {
            Outcome out = h(req);
            if (opts.log != nullptr) {
                // Taken after the handler has finished, so a slow request does not hold up the
                // others; the lock covers the write alone.
                std::lock_guard lock(logMu);
                *opts.log << fmt::format("{} {} {} {}{}{}\n", req.method, req.path, out.response.status,
                                         out.machine, out.detail.empty() ? "" : " ", out.detail)
                          << std::flush;
            }
            return out.response;
        };
    }

    // The machine that signed `req`, or the reply that refuses it: 401 for a missing or bad signature or an
    // unknown machine, 403 while the machine waits for approval.
    std::variant<Machine, Outcome> signedBy(const Request& req) {
        // The id is still a claim at this point. It serves to find the key that the signature is
        // checked against, which is why the lookup comes first.
        const std::string id = transport::SignedMachineId(req.headers);
        auto found = store.FindMachine(id);
        if (!found) return Outcome{internalError(found.error()), id.empty() ? "-" : id};
        if (!*found) {
            return Outcome{TextReply(401, "credencial recusada: máquina desconhecida"),
                           id.empty() ? "-" : id};
        }
        const Machine& m = **found;
        // The signature covers method, path, headers and body as received, so this must see the
        // request before anything alters it. The callback records the nonce, using the same clock
        // as the check itself.
        auto checked = transport::CheckSignature(
            {.method = req.method, .path = req.path, .headers = req.headers, .body = req.body}, m.id,
            m.apiKey, opts.clock->Now(),
            [&](const std::string& nonce) { return nonces.Remember(nonce, opts.clock->Now()); });
        if (!checked) return Outcome{TextReply(401, "assinatura recusada: " + checked.error().Text()), m.id};
        // Approval is tested after the signature, so a sender that cannot sign gets 401 and does
        // not learn whether the machine is waiting.
        if (m.status != kAprovada)
            return Outcome{TextReply(403, "máquina aguardando aprovação no CRM"), m.id};
        // Returned by value: `m` refers into `found`, which ends with this function.
        return m;
    }

    // A signed route: `h` runs only for an approved machine with a valid signature.
    httpd::Handler machineRoute(std::function<Outcome(const Request&, const Machine&)> h) {
        return logged([this, h = std::move(h)](const Request& req) -> Outcome {
            auto who = signedBy(req);
            // A refusal already carries its status and the machine name for the log, so it goes
            // out unchanged and `h` does not run.
            if (auto* refused = std::get_if<Outcome>(&who)) return *refused;
            const Machine& m = std::get<Machine>(who);
            Outcome out = h(req, m);
            // Set here for the whole route, so endpoints need not fill in the machine themselves.
            out.machine = m.id;
            return out;
        });
    }

    // A route with only the bearer key (the release endpoints).
    httpd::Handler bearerRoute(std::function<Outcome(const Request&, const Machine&)> h) {
        // Unlike machineRoute there is no signature or nonce: possession of the machine's api key
        // is the whole proof, and the machine is found by that key rather than by an id.
        return logged([this, h = std::move(h)](const Request& req) -> Outcome {
            const auto auth = req.Header("Authorization");
            // "Bearer " is 7 characters long, so a size of exactly 7 means the prefix with no key
            // after it. The same 7 is the offset at which the key starts below.
            if (!auth || !auth->starts_with("Bearer ") || auth->size() == 7)
                return Outcome{TextReply(401, "credencial ausente")};
            auto found = store.FindMachineByKey(std::string(auth->substr(7)));
            if (!found) return Outcome{internalError(found.error())};
            if (!*found) return Outcome{TextReply(401, "credencial recusada")};
            if ((*found)->status != kAprovada)
                return Outcome{TextReply(403, "máquina aguardando aprovação no CRM"), (*found)->id};
            Outcome out = h(req, **found);
            out.machine = (*found)->id;
            return out;
        });
    }

    // The one call an agent can make before it has an id and key. It goes through logged() alone
    // and hands out the credentials that the other agent routes ask for.
    Outcome enroll(const Request& req) {
        auto body = ParseJson(req.body);
        if (!body || !body->is_object()) return {TextReply(400, "pedido de inscrição ilegível")};
        // Normalised before the length test, so the test and the lookup both see the form in which
        // codes are stored.
        const std::string code = config::NormalizarCodigo(GetString(*body, "enroll_token"));
        if (code.size() != config::kCodeLength) return {TextReply(403, "código de instalação inválido")};
        auto m = store.Enroll(code, GetString(*body, "hostname"), GetString(*body, "hardware_id"),
                              GetString(*body, "agent_version"));
        if (!m) return {internalError(m.error())};
        if (!*m) return {TextReply(403, "código de instalação desconhecido")};
        Json reply = Json::object();
        reply["machine_id"] = (*m)->id;
        reply["api_key"] = (*m)->apiKey;
        // Naming the new id lets the log line show which machine this enrolment created.
        return {jsonReply(reply), (*m)->id};
    }

    // The log line names the snapshot's collection time, so the order of deliveries can be followed.
    Outcome ingest(const Request& req, const Machine& m) {
        auto body = ParseJson(req.body);
        if (!body || !body->is_object()) return {TextReply(400, "snapshot ilegível")};
        std::vector<std::string> events;
        // event_logs is optional: when it is missing or not an array the snapshot is still stored,
        // with no event rows. Each element is written back to compact JSON, so one event becomes
        // one row.
        if (auto it = body->find("event_logs"); it != body->end() && it->is_array()) {
            for (const auto& e : *it) events.push_back(DumpCompact(e));
        }
        // The body is stored as received, not re-serialised, and the machine comes from the
        // signature, not from a field in the snapshot.
        auto orders = store.Ingest(m.id, req.body, events);
        if (!orders) return {internalError(orders.error())};
        // The reply to a delivery is the channel for orders: the agent learns here that it should
        // uninstall, send an inventory or look for new support messages.
        Json reply = Json::object();
        reply["uninstall"] = orders->uninstall;
        reply["want_inventory"] = orders->wantInventory;
        reply["client_name"] = orders->clientName;
        reply["support_novo"] = orders->supportNovo;
        return {.response = jsonReply(reply), .detail = "coletado " + GetString(*body, "collected_at")};
    }

    Response inventory(const Request& req, const Machine& m) {
        auto body = ParseJson(req.body);
        if (!body || !body->is_object()) return TextReply(400, "inventário ilegível");
        // Storing also clears a pending inventory request, so the next ingest reply stops asking
        // for one.
        if (auto r = store.StoreInventory(m.id, req.body); !r) return internalError(r.error());
        return jsonReply(Json::object());
    }

    // The ticket when it exists and belongs to `m`; otherwise the 404 reply.
    std::optional<Response> notOwned(const std::string& ticketId, const Machine& m) {
        // An empty result means the caller may go on; a filled one is the reply to send at once.
        auto owner = store.TicketMachine(ticketId);
        if (!owner) return internalError(owner.error());
        // A ticket that does not exist and one of another machine give the same answer, so the
        // reply does not reveal which ids are in use.
        if (!*owner || **owner != m.id) return TextReply(404, "chamado não encontrado");
        return std::nullopt;
    }

    Response listTickets(const Request&, const Machine& m) {
        auto list = store.Tickets(m.id);
        if (!list) return internalError(list.error());
        Json arr = Json::array();
        for (const auto& t : *list) arr.push_back(transport::ToJson(t));
        return jsonReply(arr);
    }

    Response openTicket(const Request& req, const Machine& m) {
        auto body = ParseJson(req.body);
        if (!body || !body->is_object()) return TextReply(400, "chamado ilegível");
        auto a = transport::DecodeAbertura(*body);
        if (!a) return TextReply(400, "chamado ilegível: " + a.error().Text());
        // The subject is checked here because the Store writes whatever it is given.
        if (a->Assunto.empty()) return TextReply(400, "chamado sem assunto");
        auto t = store.OpenTicket(m, *a);
        if (!t) return internalError(t.error());
        return jsonReply(transport::ToJson(*t));
    }

    // Lets a client poll: it passes the highest seq it has seen as `after` and gets what came
    // later. Without `after` the count starts at 0.
    Response listMessages(const Request& req, const Machine& m) {
        std::int64_t after = 0;
        if (auto text = httpd::QueryValue(req.query, "after"); text && !text->empty()) {
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), after);
            // The number must fill the whole value. For "12x" from_chars reads 12 and stops at the
            // x, so `end` is short of the end and the request is refused instead of being read as
            // 12.
            if (ec != std::errc{} || end != text->data() + text->size())
                return TextReply(400, "after inválido");
        }
        const std::string ticket = httpd::QueryValue(req.query, "ticket").value_or("");
        // Without a ticket the list spans the machine's tickets and needs no ownership check,
        // since the query in Store::Messages is itself limited to this machine.
        if (!ticket.empty()) {
            if (auto refused = notOwned(ticket, m)) return *refused;
        }
        auto list = store.Messages(m.id, ticket, after);
        if (!list) return internalError(list.error());
        Json arr = Json::array();
        for (const auto& msg : *list) arr.push_back(transport::ToJson(msg));
        return jsonReply(arr);
    }

    Response postMessage(const Request& req, const Machine& m) {
        auto body = ParseJson(req.body);
        if (!body || !body->is_object()) return TextReply(400, "mensagem ilegível");
        const std::string ticket = GetString(*body, "ticket_id");
        const std::string corpo = GetString(*body, "corpo");
        const std::string attachmentId = GetString(*body, "attachment_id");
        // Ownership is settled before the attachment is looked at, because the attachment test
        // below relies on the ticket being this machine's.
        if (auto refused = notOwned(ticket, m)) return *refused;
        std::optional<Attachment> attachment;
        if (!attachmentId.empty()) {
            auto a = store.FindAttachment(attachmentId);
            if (!a) return internalError(a.error());
            // An attachment can be used only in the ticket it was uploaded to. As that ticket is
            // known to belong to `m`, this also shuts out attachments of other machines.
            if (!*a || (*a)->ticketId != ticket) return TextReply(404, "anexo não encontrado");
            attachment = std::move(*a);
        }
        // Either part may be missing but not both: an attachment with no text is a valid message.
        if (corpo.empty() && !attachment) return TextReply(400, "mensagem vazia");
        auto msg = store.AddMessage(ticket, "maquina", m.hostname, corpo, attachment);
        if (!msg) return internalError(msg.error());
        return jsonReply(transport::ToJson(*msg));
    }

    // First of two steps: the upload stores the bytes and returns an id, which postMessage then
    // takes as attachment_id. The body is the raw file, so the ticket travels in the query string.
    Response uploadAttachment(const Request& req, const Machine& m) {
        const std::string ticket = httpd::QueryValue(req.query, "ticket").value_or("");
        if (auto refused = notOwned(ticket, m)) return *refused;
        const std::string mime = std::string(req.Header("Content-Type").value_or("application/octet-stream"));
        auto a = store.AddAttachment(ticket, mime, req.body);
        if (!a) return internalError(a.error());
        return jsonReply(transport::ToJson(
            transport::AnexoEnviado{.AttachmentID = a->id,
                                    .Kind = a->kind,
                                    .Mime = a->mime,
                                    .SizeBytes = static_cast<std::int64_t>(req.body.size())}));
    }

    Response downloadAttachment(const Request& req, const Machine& m) {
        auto a = store.FindAttachment(req.param);
        if (!a) return internalError(a.error());
        if (!*a) return TextReply(404, "anexo não encontrado");
        // Whatever the reason for the refusal, the reply is replaced by the text used for an
        // unknown attachment, so both cases look the same from outside.
        if (auto refused = notOwned((*a)->ticketId, m)) return TextReply(404, "anexo não encontrado");
        return Response{
            .status = 200, .headers = {{"Content-Type", (*a)->mime}}, .body = std::move((*a)->bytes)};
    }

    // Describes the newest release without sending it; the agent passes the version given here to
    // the download route to fetch the bytes.
    Response latest(const Request&, const Machine&) {
        auto r = store.LatestRelease();
        if (!r) return internalError(r.error());
        if (!*r) return TextReply(404, "nenhuma versão publicada");
        Json j = Json::object();
        j["version"] = (*r)->version;
        j["sha256"] = (*r)->sha256;
        j["signature"] = (*r)->signature;
        j["size_bytes"] = static_cast<std::int64_t>((*r)->bytes.size());
        return jsonReply(j);
    }

    Response download(const Request& req, const Machine&) {
        auto r = store.ReleaseByVersion(req.param);
        if (!r) return internalError(r.error());
        if (!*r) return TextReply(404, "versão não publicada");
        return Response{.status = 200,
                        .headers = {{"Content-Type", "application/octet-stream"}},
                        .body = std::move((*r)->bytes)};
    }

    // The portal is a public web site: no credential on its two routes.
    Outcome catalogue(const Request&) {
        // The pointer is not tested here, as routes() adds the two portal routes only when there
        // is a portal.
        auto c = opts.portal->Catalogue();
        if (!c) return {internalError(c.error())};
        return {jsonReply(*c)};
    }

    Outcome portalFile(const Request& req) {
        auto bytes = opts.portal->Download(req.param);
        if (!bytes) return {internalError(bytes.error())};
        if (!*bytes) return {TextReply(404, "arquivo não publicado")};
        return {Response{.status = 200,
                         .headers = {{"Content-Type", "application/octet-stream"}},
                         .body = std::move(**bytes)}};
    }

    std::vector<httpd::Route> routes() {
        // Most endpoints return a plain Response. This adapts such a member function to the
        // Outcome the wrappers expect and leaves the machine field to them. ingest has its own
        // lambda because it returns an Outcome with a log detail.
        const auto bind = [this](Response (Impl::*f)(const Request&, const Machine&)) {
            return [this, f](const Request& req, const Machine& m) { return Outcome{(this->*f)(req, m)}; };
        };
        // 16 * 1024 * 1024 is 16,777,216 bytes, the ceiling for snapshots and inventories;
        // enrolment, by comparison, is held to 65,536.
        constexpr std::size_t kJsonLimit = 16 * 1024 * 1024;
        std::vector<httpd::Route> all = {
            {.method = "POST",
             .pattern = "/v1/enroll",
             .handler = logged([this](const Request& req) { return enroll(req); }),
             .bodyLimit = 64 * 1024},
            {.method = "POST",
             .pattern = "/v1/ingest",
             .handler = machineRoute([this](const Request& req, const Machine& m) { return ingest(req, m); }),
             .bodyLimit = kJsonLimit},
            {.method = "POST",
             .pattern = "/v1/inventory",
             .handler = machineRoute(bind(&Impl::inventory)),
             .bodyLimit = kJsonLimit},
            {.method = "GET",
             .pattern = "/v1/support/tickets",
             .handler = machineRoute(bind(&Impl::listTickets))},
            {.method = "POST",
             .pattern = "/v1/support/tickets",
             .handler = machineRoute(bind(&Impl::openTicket)),
             .bodyLimit = 1024 * 1024},
            {.method = "GET",
             .pattern = "/v1/support/messages",
             .handler = machineRoute(bind(&Impl::listMessages))},
            {.method = "POST",
             .pattern = "/v1/support/messages",
             .handler = machineRoute(bind(&Impl::postMessage)),
             .bodyLimit = 1024 * 1024},
            {.method = "POST",
             .pattern = "/v1/support/attachments",
             .handler = machineRoute(bind(&Impl::uploadAttachment)),
             .bodyLimit = kAttachmentLimit,
             .bodyTooLarge = TextReply(413, "anexo maior que 20 MiB")},
            {.method = "GET",
             .pattern = "/v1/support/attachments/{id}",
             .handler = machineRoute(bind(&Impl::downloadAttachment))},
            {.method = "GET", .pattern = "/v1/agent/latest", .handler = bearerRoute(bind(&Impl::latest))},
            {.method = "GET",
             .pattern = "/v1/agent/download/{version}",
             .handler = bearerRoute(bind(&Impl::download))},
        };
        // Without a portal these paths are not registered at all, so they behave like any other
        // unknown path.
        if (opts.portal != nullptr) {
            all.push_back({.method = "GET",
                           .pattern = "/api/agente/versao",
                           .handler = logged([this](const Request& r) { return catalogue(r); })});
            all.push_back({.method = "GET",
                           .pattern = "/baixar/{nome}",
                           .handler = logged([this](const Request& r) { return portalFile(r); })});
        }
        return all;
    }
};

DevServer::DevServer(Store& store, ServerOptions options) : impl_(std::make_unique<Impl>(store, options)) {}

// Stops the server while Impl still exists, since running handlers use it.
DevServer::~DevServer() {
    Shutdown();
}

// Builds a new server from a fresh route table, then binds before it serves, so a port that cannot
// be opened is reported to the caller. With port 0 the returned value is the way to learn the port
// chosen.
Result<std::uint16_t> DevServer::Start(std::uint16_t port) {
    // Room for a few hundred enrolled agents at once (the load benchmark runs 200 of them).
    server_ = std::make_unique<httpd::Server>(
        impl_->routes(), httpd::Limits{.connections = 512}, [this](const Error& e) {
            if (impl_->opts.log != nullptr) *impl_->opts.log << "servidor parou: " << e.Text() << std::endl;
        });
    auto listening = server_->Listen(port, /*reuseAddress=*/true);
    if (!listening) return Fail(listening.error());
    server_->Serve();
    return listening;
}

void DevServer::Shutdown() {
    // server_ is null until Start has been called, and the destructor comes through here in that
    // case too.
    if (server_) server_->Shutdown();
}

}  // namespace vorn::devserver
