#include "transport/support_records.hpp"

#include <limits>

namespace vorn::transport {
namespace {

const Json* field(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

Error wrongType(std::string_view key, std::string_view want) {
    return Errorf("json: o campo {} não é {}", key, want);
}

Result<void> readText(const Json& j, std::string_view key, std::string& out) {
    const Json* v = field(j, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return Fail(wrongType(key, "texto"));
    out = v->get<std::string>();
    return {};
}

Result<void> readOptText(const Json& j, std::string_view key, std::optional<std::string>& out) {
    const Json* v = field(j, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return Fail(wrongType(key, "texto"));
    out = v->get<std::string>();
    return {};
}

Result<void> readInt(const Json& j, std::string_view key, std::int64_t& out) {
    const Json* v = field(j, key);
    if (v == nullptr) return {};
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Fail(wrongType(key, "inteiro de 64 bits"));
        }
        out = static_cast<std::int64_t>(u);
        return {};
    }
    if (!v->is_number_integer()) return Fail(wrongType(key, "inteiro"));
    out = v->get<std::int64_t>();
    return {};
}

void putOpt(Json& j, const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
}

// Runs each reader in turn, stopping at the first error.
template <typename... R>
Result<void> all(R&&... results) {
    Result<void> out;
    ((out = out ? std::forward<R>(results)() : out), ...);
    return out;
}

Result<void> expectObject(const Json& j) {
    if (!j.is_object()) return Failf("json: esperado um objeto");
    return {};
}

template <typename T>
Result<std::optional<std::vector<T>>> decodeList(const Json& j, Result<T> (*one)(const Json&)) {
    if (j.is_null()) return std::optional<std::vector<T>>{};
    if (!j.is_array()) return Failf("json: esperada uma lista");
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& item : j) {
        auto v = one(item);
        if (!v) return Fail(v.error());
        out.push_back(std::move(*v));
    }
    return std::optional<std::vector<T>>(std::move(out));
}

}  // namespace

Json ToJson(const AberturaDeChamado& a) {
    Json j = Json::object();
    j["categoria"] = a.Categoria;
    j["urgencia"] = a.Urgencia;
    j["assunto"] = a.Assunto;
    j["descricao"] = a.Descricao;
    return j;
}

Json ToJson(const Ticket& t) {
    Json j = Json::object();
    j["id"] = t.ID;
    j["number"] = t.Number;
    j["hostname"] = t.Hostname;
    putOpt(j, "client_name", t.ClientName);
    j["categoria"] = t.Categoria;
    j["urgencia"] = t.Urgencia;
    j["assunto"] = t.Assunto;
    j["descricao"] = t.Descricao;
    j["status"] = t.Status;
    j["opened_at"] = t.OpenedAt;
    putOpt(j, "closed_at", t.ClosedAt);
    putOpt(j, "closed_by", t.ClosedBy);
    putOpt(j, "closing_report", t.ClosingReport);
    j["last_message_at"] = t.LastMessageAt;
    return j;
}

Json ToJson(const Mensagem& m) {
    Json j = Json::object();
    j["id"] = m.ID;
    j["seq"] = m.Seq;
    j["ticket_id"] = m.TicketID;
    j["autor"] = m.Autor;
    putOpt(j, "autor_nome", m.AutorNome);
    putOpt(j, "corpo", m.Corpo);
    putOpt(j, "attachment_id", m.AttachmentID);
    putOpt(j, "kind", m.Kind);
    putOpt(j, "mime", m.Mime);
    j["created_at"] = m.CreatedAt;
    return j;
}

Json ToJson(const AnexoEnviado& a) {
    Json j = Json::object();
    j["attachment_id"] = a.AttachmentID;
    j["kind"] = a.Kind;
    j["mime"] = a.Mime;
    j["size_bytes"] = a.SizeBytes;
    return j;
}

Result<AberturaDeChamado> DecodeAbertura(const Json& j) {
    AberturaDeChamado a;
    auto r = all([&] { return expectObject(j); }, [&] { return readText(j, "categoria", a.Categoria); },
                 [&] { return readText(j, "urgencia", a.Urgencia); },
                 [&] { return readText(j, "assunto", a.Assunto); },
                 [&] { return readText(j, "descricao", a.Descricao); });
    if (!r) return Fail(r.error());
    return a;
}

Result<Ticket> DecodeTicket(const Json& j) {
    Ticket t;
    auto r = all(
        [&] { return expectObject(j); }, [&] { return readText(j, "id", t.ID); },
        [&] { return readInt(j, "number", t.Number); }, [&] { return readText(j, "hostname", t.Hostname); },
        [&] { return readOptText(j, "client_name", t.ClientName); },
        [&] { return readText(j, "categoria", t.Categoria); },
        [&] { return readText(j, "urgencia", t.Urgencia); },
        [&] { return readText(j, "assunto", t.Assunto); },
        [&] { return readText(j, "descricao", t.Descricao); },
        [&] { return readText(j, "status", t.Status); }, [&] { return readText(j, "opened_at", t.OpenedAt); },
        [&] { return readOptText(j, "closed_at", t.ClosedAt); },
        [&] { return readOptText(j, "closed_by", t.ClosedBy); },
        [&] { return readOptText(j, "closing_report", t.ClosingReport); },
        [&] { return readText(j, "last_message_at", t.LastMessageAt); });
    if (!r) return Fail(r.error());
    return t;
}

Result<Mensagem> DecodeMensagem(const Json& j) {
    Mensagem m;
    auto r =
        all([&] { return expectObject(j); }, [&] { return readText(j, "id", m.ID); },
            [&] { return readInt(j, "seq", m.Seq); }, [&] { return readText(j, "ticket_id", m.TicketID); },
            [&] { return readText(j, "autor", m.Autor); },
            [&] { return readOptText(j, "autor_nome", m.AutorNome); },
            [&] { return readOptText(j, "corpo", m.Corpo); },
            [&] { return readOptText(j, "attachment_id", m.AttachmentID); },
            [&] { return readOptText(j, "kind", m.Kind); }, [&] { return readOptText(j, "mime", m.Mime); },
            [&] { return readText(j, "created_at", m.CreatedAt); });
    if (!r) return Fail(r.error());
    return m;
}

Result<AnexoEnviado> DecodeAnexoEnviado(const Json& j) {
    AnexoEnviado a;
    auto r =
        all([&] { return expectObject(j); }, [&] { return readText(j, "attachment_id", a.AttachmentID); },
            [&] { return readText(j, "kind", a.Kind); }, [&] { return readText(j, "mime", a.Mime); },
            [&] { return readInt(j, "size_bytes", a.SizeBytes); });
    if (!r) return Fail(r.error());
    return a;
}

Result<std::optional<std::vector<Ticket>>> DecodeTickets(const Json& j) {
    return decodeList(j, &DecodeTicket);
}

Result<std::optional<std::vector<Mensagem>>> DecodeMensagens(const Json& j) {
    return decodeList(j, &DecodeMensagem);
}

}  // namespace vorn::transport
