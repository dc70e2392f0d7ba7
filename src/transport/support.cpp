// The six support-ticket calls. The agent interprets nothing: records go through a decode and an encode.
#include <fmt/format.h>

#include <charconv>

#include "transport/client.hpp"

namespace vorn::transport {

// Turns the form into compact JSON with ToJson, sends it as a signed POST and reads the created
// ticket back through DecodeTicket. All four fields are plain strings, so a blank Assunto still
// goes out, as "assunto":"".
Result<Ticket> Client::AbrirChamado(const Context& ctx, std::string_view machineID, std::string_view apiKey,
                                    const AberturaDeChamado& a) const {
    std::string body;
    // A throw while building or dumping the JSON becomes an error Result here, so callers never
    // see the exception and nothing is sent.
    try {
        body = DumpCompact(ToJson(a));
    } catch (const std::exception& e) {
        return Fail(Wrap(Error(e.what()), "transport: serializar chamado: "));
    }
    auto res = assinarEEnviar(ctx, machineID, apiKey, "POST", "/v1/support/tickets", std::string_view(body),
                              "application/json");
    if (!res) return Fail(res.error());
    return lerResposta<Ticket>(*res, "/v1/support/tickets", &DecodeTicket);
}

// The optional in the result keeps two answers apart: JSON null comes back as nullopt, [] as an
// empty vector. The GET carries no body, hence nullopt and an empty content type.
Result<std::optional<std::vector<Ticket>>> Client::ListarChamados(const Context& ctx,
                                                                  std::string_view machineID,
                                                                  std::string_view apiKey) const {
    auto res = assinarEEnviar(ctx, machineID, apiKey, "GET", "/v1/support/tickets", std::nullopt, "");
    if (!res) return Fail(res.error());
    return lerResposta<std::optional<std::vector<Ticket>>>(*res, "/v1/support/tickets", &DecodeTickets);
}

// Both filters travel in the query. With after = 7 and ticketID "a" the path is
// "/v1/support/messages?after=7&ticket=a"; with an empty ticketID it ends at "after=7". A zero or
// negative `after` is sent as it is.
Result<std::optional<std::vector<Mensagem>>> Client::MensagensDoChamado(const Context& ctx,
                                                                        std::string_view machineID,
                                                                        std::string_view apiKey,
                                                                        std::string_view ticketID,
                                                                        std::int64_t after) const {
    std::string path = fmt::format("/v1/support/messages?after={}", after);
    if (!ticketID.empty()) path += "&ticket=" + QueryEscape(ticketID);
    auto res = assinarEEnviar(ctx, machineID, apiKey, "GET", path, std::nullopt, "");
    if (!res) return Fail(res.error());
    // lerResposta gets the bare path, without the query that was sent.
    return lerResposta<std::optional<std::vector<Mensagem>>>(*res, "/v1/support/messages", &DecodeMensagens);
}

// Builds its JSON by hand, as no record type has just these keys. ticket_id and corpo are written
// even when empty.
Result<Mensagem> Client::EnviarMensagemDeSuporte(const Context& ctx, std::string_view machineID,
                                                 std::string_view apiKey, std::string_view ticketID,
                                                 std::string_view corpo,
                                                 std::string_view attachmentID) const {
    std::string body;
    try {
        Json j = Json::object();
        j["ticket_id"] = ticketID;
        j["corpo"] = corpo;
        // An empty attachmentID means a message with no attachment: the key is left out, not sent
        // as "".
        if (!attachmentID.empty()) j["attachment_id"] = attachmentID;
        body = DumpCompact(j);
    } catch (const std::exception& e) {
        return Fail(Wrap(Error(e.what()), "transport: serializar mensagem: "));
    }
    auto res = assinarEEnviar(ctx, machineID, apiKey, "POST", "/v1/support/messages", std::string_view(body),
                              "application/json");
    if (!res) return Fail(res.error());
    return lerResposta<Mensagem>(*res, "/v1/support/messages", &DecodeMensagem);
}

// The bytes of `data` are the body itself, under the caller's contentType, so there is no JSON to
// build and no exception to catch. The ticket can only travel in the query; the answer's
// AttachmentID names the stored file.
Result<AnexoEnviado> Client::EnviarAnexo(const Context& ctx, std::string_view machineID,
                                         std::string_view apiKey, std::string_view ticketID,
                                         std::string_view contentType, std::string_view data) const {
    const std::string path = "/v1/support/attachments?ticket=" + QueryEscape(ticketID);
    auto res = assinarEEnviar(ctx, machineID, apiKey, "POST", path, data, contentType);
    if (!res) return Fail(res.error());
    return lerResposta<AnexoEnviado>(*res, "/v1/support/attachments", &DecodeAnexoEnviado);
}

// Holds the whole file in memory; StreamAttachment fetches the same path piece by piece. The body
// is raw bytes, so it bypasses lerResposta and the status is checked here.
Result<Client::Anexo> Client::BaixarAnexo(const Context& ctx, std::string_view machineID,
                                          std::string_view apiKey, std::string_view attachmentID) const {
    const std::string path = "/v1/support/attachments/" + PathEscape(attachmentID);
    // A file larger than the cap fails instead of arriving cut: a truncated picture or recording would be
    // shown as if it were whole.
    auto res = assinarEEnviar(ctx, machineID, apiKey, "GET", path, std::nullopt, "",
                              {kAttachmentCap, OverCap::kFail});
    if (!res) {
        // Only the over-cap error gets the reading prefix; other failures pass on as they came.
        // Wrapping keeps the cause, so callers can still test for ErrBodyTooLarge.
        if (Is(res.error(), ErrBodyTooLarge)) return Fail(Wrap(res.error(), "transport: ler anexo: "));
        return Fail(res.error());
    }
    if (res->status != 200) return Failf("transport: anexo: status {}", res->status);
    // Moving the body out leaves the headers intact for the Content-Type lookup. A missing header
    // gives "".
    return Anexo{std::move(res->body), res->Header("Content-Type").value_or("")};
}

// Hands the file to `sink` as it arrives and returns only its content type. The headers are noted
// by sinkFor, then the first piece triggers sink.start, at most once and ahead of any sink.piece.
// An error from either stops being a Result of the sink and becomes the failure of the request.
Result<std::string> Client::StreamAttachment(const Context& ctx, std::string_view machineID,
                                             std::string_view apiKey, std::string_view attachmentID,
                                             const AttachmentSink& sink) const {
    const std::string path = "/v1/support/attachments/" + PathEscape(attachmentID);
    std::string contentType;
    std::optional<std::uint64_t> length;
    bool started = false;
    // Both callbacks capture this function's locals by reference, so `limit` must not be kept
    // beyond the call.
    BodyLimit limit{.max = kAttachmentCap, .overCap = OverCap::kFail};
    limit.sinkFor = [&](int status, const HttpHeaders& headers) {
        // Any other status is turned down before contentType and length are set; it ends in the
        // status error at the bottom.
        if (status != 200) return false;
        contentType = FindHeader(headers, "Content-Type").value_or("");
        if (auto text = FindHeader(headers, "Content-Length")) {
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
            // The whole text must be a decimal number that fits 64 bits: "1024" gives 1024, while
            // "12x", "-1" and "" leave length empty, which means unknown.
            if (ec == std::errc{} && end == text->data() + text->size()) length = n;
        }
        return true;
    };
    limit.sink = [&](std::string_view piece) -> Result<void> {
        if (!started) {
            started = true;
            // A declared length above the cap is refused before sink.start, so the sink never
            // opens a file that cannot be completed; exactly kAttachmentCap passes. Wrapping
            // ErrBodyTooLarge makes the Is test below match this error too.
            if (length && *length > kAttachmentCap) {
                return Fail(Error::Wrapping(
                    ErrBodyTooLarge, fmt::format("corpo da resposta maior que {} bytes", kAttachmentCap)));
            }
            if (auto r = sink.start(contentType, length); !r) return r;
        }
        return sink.piece(piece);
    };
    auto res = assinarEEnviar(ctx, machineID, apiKey, "GET", path, std::nullopt, "", limit);
    if (!res) {
        if (Is(res.error(), ErrBodyTooLarge)) return Fail(Wrap(res.error(), "transport: ler anexo: "));
        return Fail(res.error());
    }
    if (res->status != 200) return Failf("transport: anexo: status {}", res->status);
    return res->Header("Content-Type").value_or("");
}

}  // namespace vorn::transport
