/*
 * Turns the page's support calls into bridge requests and the replies into JSON or a data:
 * address. Calls that send content check their input first, so refused input never reaches the
 * bridge. JSON records and lists pass through comoRegistro or comoLista, while attachments use the
 * raw reply from chamar, whose status, type and completeness are checked here. The new-message
 * query folds its failures into false.
 */
#include "client/suporte.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/crypto.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"
#include "transport/client.hpp"
#include "transport/support_records.hpp"

namespace vorn::client {
namespace {

// One list gates both directions: the type SupportUpload is given and the Content-Type anexo
// receives. "image/png; x=1" matches nothing and is refused.
constexpr std::array<std::string_view, 6> kTiposAceitos = {"image/jpeg", "image/png",  "image/webp",
                                                           "audio/ogg",  "audio/webm", "audio/mpeg"};

// A reply of the right JSON shape, written again as the support record it is; anything else is a reply the
// client cannot use.
template <typename T>
Result<Json> comoRegistro(Result<Json> j, Result<T> (*decodificar)(const Json&)) {
    // The bridge's own error keeps its text; ErrRespostaInesperada is only for a reply that
    // arrived but does not decode.
    if (!j) return Fail(j.error());
    auto registro = decodificar(*j);
    if (!registro) return Fail(ErrRespostaInesperada);
    return transport::ToJson(*registro);
}

// The decoder answers in two layers: a failed Result is a malformed reply, an empty optional
// inside a good one is a null list.
template <typename T>
Result<Json> comoLista(Result<Json> j, Result<std::optional<std::vector<T>>> (*decodificar)(const Json&)) {
    if (!j) return Fail(j.error());
    auto lista = decodificar(*j);
    if (!lista) return Fail(ErrRespostaInesperada);
    if (!*lista) return Json::array();  // the page always gets a list, never null
    return transport::ToJson(*lista);
}

}  // namespace

bool tipoAceito(std::string_view mediaType) {
    return std::ranges::find(kTiposAceitos, mediaType) != kTiposAceitos.end();
}

// The bridge is held by reference, so `ponte` must outlive this object.
Suporte::Suporte(const Ponte& ponte, Context ctx) : ponte_(ponte), ctx_(std::move(ctx)) {}

Result<Json> Suporte::SupportTickets() const {
    return comoLista(ponte_.pedir(ctx_, "GET", "/chamados"), &transport::DecodeTickets);
}

Result<Json> Suporte::SupportOpenTicket(const std::string& categoria, const std::string& urgencia,
                                        const std::string& assunto, const std::string& descricao) const {
    // Both are views into the caller's strings, which outlive the call; the request gets its own
    // copies.
    const std::string_view a = TrimSpace(assunto);
    const std::string_view d = TrimSpace(descricao);
    if (a.empty() || d.empty()) return Failf("preencha o assunto e a descrição");
    // Encoding cannot fail: text that is not UTF-8 is written with replacement characters.
    const std::string corpo =
        DumpCompact(transport::ToJson(transport::AberturaDeChamado{.Categoria = categoria,
                                                                   .Urgencia = urgencia,
                                                                   .Assunto = std::string(a),
                                                                   .Descricao = std::string(d)}));
    return comoRegistro(ponte_.pedir(ctx_, "POST", "/chamados", corpo, "application/json"),
                        &transport::DecodeTicket);
}

Result<Json> Suporte::SupportMessages(const std::string& ticketID, std::int64_t after) const {
    // Escaping keeps an id containing "&" or "=" inside the ticket parameter.
    const std::string path = fmt::format("/mensagens?after={}&ticket={}", std::max<std::int64_t>(after, 0),
                                         transport::QueryEscape(ticketID));
    return comoLista(ponte_.pedir(ctx_, "GET", path), &transport::DecodeMensagens);
}

Result<Json> Suporte::SupportSend(const std::string& ticketID, const std::string& corpo,
                                  const std::string& attachmentID) const {
    const std::string_view texto = TrimSpace(corpo);
    // An attachment alone is enough; `corpo` then goes out as an empty string.
    if (texto.empty() && attachmentID.empty()) return Failf("escreva uma mensagem ou anexe um arquivo");
    Json envio = Json::object();
    envio["ticket_id"] = ticketID;
    envio["corpo"] = std::string(texto);
    PutIfNotEmpty(envio, "attachment_id", attachmentID);
    return comoRegistro(ponte_.pedir(ctx_, "POST", "/mensagens", DumpCompact(envio), "application/json"),
                        &transport::DecodeMensagem);
}

Result<Json> Suporte::SupportUpload(const std::string& ticketID, const std::string& mediaType,
                                    const std::string& conteudoBase64) const {
    if (!tipoAceito(mediaType)) return Failf("só aceitamos imagem (JPG, PNG, WEBP) e áudio (OGG, WEBM, MP3)");
    auto bytes = Base64Decode(conteudoBase64);
    if (!bytes) return Failf("arquivo inválido");
    if (bytes->empty()) return Failf("arquivo vazio");
    // The limit applies to the decoded bytes, not to the longer Base64 text.
    if (bytes->size() > kMaxAnexo) return Failf("arquivo grande demais (máx. 16 MB)");
    std::string corpo(bytes->begin(), bytes->end());
    // Frees the decoded buffer before the request, which would otherwise run with the attachment
    // held twice; clear alone keeps the capacity.
    bytes->clear();
    bytes->shrink_to_fit();
    return comoRegistro(ponte_.pedir(ctx_, "POST", "/anexo?ticket=" + transport::QueryEscape(ticketID),
                                     std::move(corpo), mediaType),
                        &transport::DecodeAnexoEnviado);
}

Result<std::string> Suporte::SupportAttachment(const std::string& attachmentID) const {
    return anexo(attachmentID, "");
}

Result<std::string> Suporte::SupportAttachmentJson(const std::string& attachmentID) const {
    // The accepted types and the Base64 alphabet are all characters a JSON string holds as they are.
    return anexo(attachmentID, "\"");
}

Result<std::string> Suporte::anexo(const std::string& attachmentID, std::string_view aspas) const {
    auto r = ponte_.chamar(ctx_, "GET", "/anexo/" + transport::PathEscape(attachmentID), std::nullopt, {},
                           kMaxAnexo);
    if (!r) return Fail(r.error());
    // Status is judged before type, so an error reply is reported through falhaDaPonte rather than
    // as an unsupported attachment.
    if (r->status != 200) return Fail(Ponte::falhaDaPonte(*r));
    // A body that broke off leaves no headers to judge the type by.
    if (r->erroDeLeitura) return Failf("não foi possível baixar o anexo");
    const std::string tipo = transport::FindHeader(r->headers, "Content-Type").value_or("");
    if (!tipoAceito(tipo)) return Failf("tipo de anexo não suportado");
    // An attachment longer than the cap is refused rather than shown cut off.
    if (r->cortado) return Failf("não foi possível baixar o anexo");
    const std::string inicio = fmt::format("{}data:{};base64,", aspas, tipo);
    std::string endereco;
    // Base64 writes 4 characters per started group of 3 bytes: a 4-byte body gives (4 + 2) / 3 * 4
    // = 8, the division rounding down before the multiplication. Reserving the full length up
    // front spares regrowth copies of a string whose Base64 part reaches 22,369,624 characters at
    // 16 MiB.
    ReserveForWriting(endereco, inicio.size() + (r->body.size() + 2) / 3 * 4 + aspas.size());
    endereco += inicio;
    AppendBase64(endereco, AsBytes(r->body));
    endereco += aspas;
    return endereco;
}

bool Suporte::SupportAviso() const {
    auto j = ponte_.pedir(ctx_, "GET", "/aviso");
    // The shape is tested before the value is read, so a reply without "novo", or with 1 or "true"
    // there, counts as false.
    if (!j || !j->is_object()) return false;
    auto it = j->find("novo");
    return it != j->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace vorn::client
