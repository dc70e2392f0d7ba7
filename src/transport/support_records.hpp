// The support-ticket records, passed through unchanged between the server and the desktop client. Keys are
// written in declaration order; optional keys only when a value is present (absent and empty differ).
// Unknown keys are dropped on reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vorn::transport {

struct AberturaDeChamado {
    std::string Categoria, Urgencia, Assunto, Descricao;
};

struct Ticket {
    std::string ID;
    std::int64_t Number = 0;
    std::string Hostname;
    std::optional<std::string> ClientName;
    std::string Categoria, Urgencia, Assunto, Descricao, Status, OpenedAt;
    std::optional<std::string> ClosedAt, ClosedBy, ClosingReport;
    std::string LastMessageAt;
};

struct Mensagem {
    std::string ID;
    std::int64_t Seq = 0;
    std::string TicketID, Autor;
    std::optional<std::string> AutorNome, Corpo, AttachmentID, Kind, Mime;
    std::string CreatedAt;
};

struct AnexoEnviado {
    std::string AttachmentID, Kind, Mime;
    std::int64_t SizeBytes = 0;
};

[[nodiscard]] Json ToJson(const AberturaDeChamado& a);
[[nodiscard]] Json ToJson(const Ticket& t);
[[nodiscard]] Json ToJson(const Mensagem& m);
[[nodiscard]] Json ToJson(const AnexoEnviado& a);
template <typename T>
[[nodiscard]] Json ToJson(const std::optional<std::vector<T>>& list) {
    if (!list) return nullptr;
    Json arr = Json::array();
    for (const auto& v : *list) arr.push_back(ToJson(v));
    return arr;
}

// Strict decoders: a key of the wrong JSON type is an error; missing or null keys stay empty.
[[nodiscard]] Result<AberturaDeChamado> DecodeAbertura(const Json& j);
[[nodiscard]] Result<Ticket> DecodeTicket(const Json& j);
[[nodiscard]] Result<Mensagem> DecodeMensagem(const Json& j);
[[nodiscard]] Result<AnexoEnviado> DecodeAnexoEnviado(const Json& j);
// null gives no list; [] an empty one.
[[nodiscard]] Result<std::optional<std::vector<Ticket>>> DecodeTickets(const Json& j);
[[nodiscard]] Result<std::optional<std::vector<Mensagem>>> DecodeMensagens(const Json& j);

}  // namespace vorn::transport
