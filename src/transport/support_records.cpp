/*
 * Converts the support records to and from JSON, driven by one constexpr table per record that
 * pairs each key with a member pointer. `encode` and `decode` walk a table and let the member's
 * type choose the putValue or readValue overload. The public functions only bind a record type to
 * its table, and lists run the single-record decoder over each item. A new field therefore needs a
 * member and one table entry, plus both overloads if its type is new here.
 */
#include "transport/support_records.hpp"

#include <limits>
#include <tuple>

namespace vorn::transport {
namespace {

// Folds a missing key and an explicit null into nullptr. The pointer leads into `j`, so it is good
// only while `j` lives unchanged.
const Json* field(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

Error wrongType(std::string_view key, std::string_view want) {
    return Errorf("json: o campo {} não é {}", key, want);
}

// A missing key leaves `out` untouched, so a fresh record keeps its empty string.
Result<void> readText(const Json& j, std::string_view key, std::string& out) {
    const Json* v = field(j, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return Fail(wrongType(key, "texto"));
    out = v->get<std::string>();
    return {};
}

// Unlike readText, the result tells absence from emptiness: a missing or null key leaves nullopt,
// "" gives a present empty string.
Result<void> readOptText(const Json& j, std::string_view key, std::optional<std::string>& out) {
    const Json* v = field(j, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return Fail(wrongType(key, "texto"));
    out = v->get<std::string>();
    return {};
}

// Takes integers only: 1.5 and even 1.0 are errors, as is the text "1".
Result<void> readInt(const Json& j, std::string_view key, std::int64_t& out) {
    const Json* v = field(j, key);
    if (v == nullptr) return {};
    // Unsigned values come first because is_number_integer is true for them as well, and reading
    // them as signed would wrap. 9223372036854775807 is accepted; 9223372036854775808 is refused
    // instead of turning negative.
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

Result<void> readValue(const Json& j, std::string_view key, std::string& out) {
    return readText(j, key, out);
}
Result<void> readValue(const Json& j, std::string_view key, std::optional<std::string>& out) {
    return readOptText(j, key, out);
}
Result<void> readValue(const Json& j, std::string_view key, std::int64_t& out) {
    return readInt(j, key, out);
}

// Plain strings are written even when empty; only the optional overload below can leave a key out.
void putValue(Json& j, const char* key, const std::string& v) {
    j[key] = v;
}
void putValue(Json& j, const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
}
void putValue(Json& j, const char* key, std::int64_t v) {
    j[key] = v;
}

// One key of a record and the member it holds. Each record's keys are listed once, in the order they are
// written, and both its encoder and its decoder follow that list.
template <typename R, typename M>
struct Key {
    const char* name;
    // The member's type M is what selects the overloads in `encode` and `decode`.
    M R::*member;
};
template <typename R, typename M>
Key(const char*, M R::*) -> Key<R, M>;  // clang 16 deduces no aggregate's arguments by itself

constexpr auto kAberturaKeys =
    std::tuple{Key{"categoria", &AberturaDeChamado::Categoria}, Key{"urgencia", &AberturaDeChamado::Urgencia},
               Key{"assunto", &AberturaDeChamado::Assunto}, Key{"descricao", &AberturaDeChamado::Descricao}};

// Four members are optional, so an open ticket with no client name is written with 10 of these 14
// keys.
constexpr auto kTicketKeys = std::tuple{
    Key{"id", &Ticket::ID},
    Key{"number", &Ticket::Number},
    Key{"hostname", &Ticket::Hostname},
    Key{"client_name", &Ticket::ClientName},
    Key{"categoria", &Ticket::Categoria},
    Key{"urgencia", &Ticket::Urgencia},
    Key{"assunto", &Ticket::Assunto},
    Key{"descricao", &Ticket::Descricao},
    Key{"status", &Ticket::Status},
    Key{"opened_at", &Ticket::OpenedAt},
    Key{"closed_at", &Ticket::ClosedAt},
    Key{"closed_by", &Ticket::ClosedBy},
    Key{"closing_report", &Ticket::ClosingReport},
    Key{"last_message_at", &Ticket::LastMessageAt},
};

// AutorNome, Corpo, AttachmentID, Kind and Mime are optional and may be left out.
constexpr auto kMensagemKeys = std::tuple{
    Key{"id", &Mensagem::ID},
    Key{"seq", &Mensagem::Seq},
    Key{"ticket_id", &Mensagem::TicketID},
    Key{"autor", &Mensagem::Autor},
    Key{"autor_nome", &Mensagem::AutorNome},
    Key{"corpo", &Mensagem::Corpo},
    Key{"attachment_id", &Mensagem::AttachmentID},
    Key{"kind", &Mensagem::Kind},
    Key{"mime", &Mensagem::Mime},
    Key{"created_at", &Mensagem::CreatedAt},
};

// Here kind and mime are plain strings, so they are written even when empty, unlike in Mensagem.
constexpr auto kAnexoEnviadoKeys =
    std::tuple{Key{"attachment_id", &AnexoEnviado::AttachmentID}, Key{"kind", &AnexoEnviado::Kind},
               Key{"mime", &AnexoEnviado::Mime}, Key{"size_bytes", &AnexoEnviado::SizeBytes}};

template <typename R, typename Keys>
Json encode(const R& record, const Keys& keys) {
    Json j = Json::object();
    // A comma fold runs left to right, which is what makes the table's order the writing order.
    std::apply([&](const auto&... k) { (putValue(j, k.name, record.*k.member), ...); }, keys);
    return j;
}

// Reads the keys in order, stopping at the first error.
template <typename R, typename Keys>
Result<R> decode(const Json& j, const Keys& keys) {
    // Without this check a list or a number would find no keys and pass as an all-default record.
    if (!j.is_object()) return Failf("json: esperado um objeto");
    R record;
    Result<void> r;
    // Once `r` holds an error the conditional yields `r` again and reads no further. If a ticket's
    // "number" is text, "id" has been read, the 12 keys after "number" are skipped and the
    // half-filled record is discarded.
    std::apply([&](const auto&... k) { ((r = r ? readValue(j, k.name, record.*k.member) : r), ...); }, keys);
    if (!r) return Fail(r.error());
    return record;
}

// `one` decodes a single item, and its signature supplies T.
template <typename T>
Result<std::optional<std::vector<T>>> decodeList(const Json& j, Result<T> (*one)(const Json&)) {
    if (j.is_null()) return std::optional<std::vector<T>>{};
    if (!j.is_array()) return Failf("json: esperada uma lista");
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& item : j) {
        auto v = one(item);
        // One bad item fails the whole list, with no partial result. A null item counts as bad,
        // since `decode` wants an object.
        if (!v) return Fail(v.error());
        out.push_back(std::move(*v));
    }
    return std::optional<std::vector<T>>(std::move(out));
}

}  // namespace

Json ToJson(const AberturaDeChamado& a) {
    return encode(a, kAberturaKeys);
}
// Shares its name with the other overloads so that the header's list template can call ToJson on
// each item.
Json ToJson(const Ticket& t) {
    return encode(t, kTicketKeys);
}
Json ToJson(const Mensagem& m) {
    return encode(m, kMensagemKeys);
}
Json ToJson(const AnexoEnviado& a) {
    return encode(a, kAnexoEnviadoKeys);
}

Result<AberturaDeChamado> DecodeAbertura(const Json& j) {
    return decode<AberturaDeChamado>(j, kAberturaKeys);
}
// Also passed by address to decodeList, so its signature must stay Result<T>(const Json&).
Result<Ticket> DecodeTicket(const Json& j) {
    return decode<Ticket>(j, kTicketKeys);
}
Result<Mensagem> DecodeMensagem(const Json& j) {
    return decode<Mensagem>(j, kMensagemKeys);
}
Result<AnexoEnviado> DecodeAnexoEnviado(const Json& j) {
    return decode<AnexoEnviado>(j, kAnexoEnviadoKeys);
}

Result<std::optional<std::vector<Ticket>>> DecodeTickets(const Json& j) {
    return decodeList(j, &DecodeTicket);
}

// Messages keep the order of the JSON array; nothing here sorts by Seq or drops repeats.
Result<std::optional<std::vector<Mensagem>>> DecodeMensagens(const Json& j) {
    return decodeList(j, &DecodeMensagem);
}

}  // namespace vorn::transport
