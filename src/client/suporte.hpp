// The support methods the page calls: list and open tickets, read and send messages, upload and fetch
// attachments, and ask whether a new message is waiting. Each is one request to the agent's bridge (Ponte);
// the ticket records travel through unchanged (decoded and written again with the keys and order of the
// support records, so keys the records lack are dropped). Every failure comes back as an error whose text is
// what the page shows; nothing is logged and no state is kept, so calls may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "client/ponte.hpp"

namespace vorn::client {

// The media types accepted for attachments, compared exactly (case and parameters included).
[[nodiscard]] bool tipoAceito(std::string_view mediaType);

class Suporte {
  public:
    // `ctx` bounds every call besides the bridge's own limit (the window shell's context; Background before
    // it exists).
    explicit Suporte(const Ponte& ponte, Context ctx = Context::Background());

    // GET /chamados: a list of Ticket, [] when the bridge answers null.
    [[nodiscard]] Result<Json> SupportTickets() const;
    // POST /chamados: the new Ticket. Subject and description are trimmed and must not be empty.
    [[nodiscard]] Result<Json> SupportOpenTicket(const std::string& categoria, const std::string& urgencia,
                                                 const std::string& assunto,
                                                 const std::string& descricao) const;
    // GET /mensagens?after=<after>&ticket=<id>: the list of Mensagem after `after` (negative counts as 0).
    [[nodiscard]] Result<Json> SupportMessages(const std::string& ticketID, std::int64_t after) const;
    // POST /mensagens: the sent Mensagem. The text is trimmed; text or attachment must be present.
    [[nodiscard]] Result<Json> SupportSend(const std::string& ticketID, const std::string& corpo,
                                           const std::string& attachmentID) const;
    // POST /anexo?ticket=<id> with the decoded bytes (1 byte to 16 MiB) as `mediaType`: the AnexoEnviado.
    [[nodiscard]] Result<Json> SupportUpload(const std::string& ticketID, const std::string& mediaType,
                                             const std::string& conteudoBase64) const;
    // GET /anexo/<id>: the attachment as a "data:<type>;base64,<bytes>" address, for an accepted type only.
    [[nodiscard]] Result<std::string> SupportAttachment(const std::string& attachmentID) const;
    // The same address written as a JSON string, quotes included, with the same errors: the page's answer
    // made in one pass, without a generic JSON writer going over 22 MB of Base64 that needs no escaping.
    [[nodiscard]] Result<std::string> SupportAttachmentJson(const std::string& attachmentID) const;
    // GET /aviso: whether a new message is waiting; false on any failure, never an error.
    [[nodiscard]] bool SupportAviso() const;

  private:
    // The attachment's data: address between `aspas` and `aspas`.
    [[nodiscard]] Result<std::string> anexo(const std::string& attachmentID, std::string_view aspas) const;

    const Ponte& ponte_;
    Context ctx_;
};

}  // namespace vorn::client
