// The reference server's state in one SQLite file: installation codes and the customer company each belongs
// to, enrolled machines with their approval and pending orders, the last snapshot, every event and the
// inventory of each machine, tickets with their messages and attachments, and published releases. The
// server and the operator's command line share the file; every operation here is one short transaction.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "db.hpp"
#include "transport/support_records.hpp"

namespace vorn::devserver {

inline constexpr const char* kPendente = "pendente";
inline constexpr const char* kAprovada = "aprovada";

struct Machine {
    std::string id, apiKey, company, hostname, hardwareId, agentVersion, status, enrolledAt, lastSeenAt;
    bool inventoryStored = false, inventoryAsked = false, uninstall = false, supportNotice = false;
};

// What the ingest reply tells the machine.
struct Orders {
    std::string clientName;
    bool wantInventory = false, uninstall = false, supportNovo = false;
};

struct Attachment {
    std::string id, ticketId, kind, mime, bytes;
};

struct Release {
    std::string version, sha256, signature, bytes;
};

// Attachments are kept whole in the database; larger files are refused before they reach it.
inline constexpr std::size_t kAttachmentLimit = 20 * 1024 * 1024;

class Store {
  public:
    // Records are dated with the clock's wall time.
    [[nodiscard]] static Result<std::unique_ptr<Store>> Open(const fs::path& file, Clock& clock);

    // A fresh code of the installation-code alphabet for the company.
    [[nodiscard]] Result<std::string> CreateCode(const std::string& company, bool autoApprove);
    // A new machine enrolled with `code` (already normalised); nullopt when the code is unknown.
    [[nodiscard]] Result<std::optional<Machine>> Enroll(const std::string& code, const std::string& hostname,
                                                        const std::string& hardwareId,
                                                        const std::string& agentVersion);
    [[nodiscard]] Result<std::optional<Machine>> FindMachine(const std::string& id);
    [[nodiscard]] Result<std::optional<Machine>> FindMachineByKey(const std::string& apiKey);
    [[nodiscard]] Result<std::vector<Machine>> Machines();
    // These give false when the machine is unknown.
    [[nodiscard]] Result<bool> Approve(const std::string& id);
    [[nodiscard]] Result<bool> OrderInventory(const std::string& id);
    [[nodiscard]] Result<bool> OrderUninstall(const std::string& id);

    // Keeps the snapshot as the machine's last one and each of its events, and gives the orders; the notice
    // of a staff answer is given once.
    [[nodiscard]] Result<Orders> Ingest(const std::string& machineId, const std::string& snapshot,
                                        const std::vector<std::string>& events);
    [[nodiscard]] Result<void> StoreInventory(const std::string& machineId, const std::string& inventory);
    [[nodiscard]] Result<std::optional<std::string>> LastSnapshot(const std::string& machineId);
    [[nodiscard]] Result<std::int64_t> EventCount(const std::string& machineId);

    // Tickets of one machine; the assistant greets each new ticket once.
    [[nodiscard]] Result<transport::Ticket> OpenTicket(const Machine& m,
                                                       const transport::AberturaDeChamado& a);
    [[nodiscard]] Result<std::vector<transport::Ticket>> Tickets(
        const std::string& machineId);  // all when empty
    [[nodiscard]] Result<std::optional<transport::Ticket>> TicketById(const std::string& id);
    [[nodiscard]] Result<std::optional<transport::Ticket>> TicketByNumber(std::int64_t number);
    // The machine a ticket belongs to; nullopt when there is no such ticket.
    [[nodiscard]] Result<std::optional<std::string>> TicketMachine(const std::string& ticketId);
    // Messages of the machine's tickets (or of one of them) with seq above `after`, ascending.
    [[nodiscard]] Result<std::vector<transport::Mensagem>> Messages(const std::string& machineId,
                                                                    const std::string& ticketId,
                                                                    std::int64_t after);
    [[nodiscard]] Result<transport::Mensagem> AddMessage(const std::string& ticketId,
                                                         const std::string& autor,
                                                         const std::optional<std::string>& autorNome,
                                                         const std::string& corpo,
                                                         const std::optional<Attachment>& attachment);
    // A staff answer: the message, and the notice for the machine's next ingest reply.
    [[nodiscard]] Result<transport::Mensagem> Answer(std::int64_t ticketNumber, const std::string& text);
    [[nodiscard]] Result<Attachment> AddAttachment(const std::string& ticketId, const std::string& mime,
                                                   const std::string& bytes);
    [[nodiscard]] Result<std::optional<Attachment>> FindAttachment(const std::string& id);

    [[nodiscard]] Result<void> Publish(const Release& r);
    [[nodiscard]] Result<std::optional<Release>> LatestRelease();
    [[nodiscard]] Result<std::optional<Release>> ReleaseByVersion(const std::string& version);

  private:
    Store(Db db, Clock& clock) : db_(std::move(db)), clock_(&clock) {}
    static Result<std::optional<transport::Ticket>> oneTicket(Stmt& st);
    // The current time as stored: UTC, RFC 3339, whole seconds.
    [[nodiscard]] std::string now() const;
    std::mutex mu_;  // one connection, used by the server's threads one at a time
    Db db_;
    Clock* clock_;
};

// The kind of an attachment from its media type: "imagem", "audio" or "arquivo".
[[nodiscard]] std::string KindOf(const std::string& mime);
// Dotted numeric versions compared part by part ("0.10.0" is newer than "0.9.1").
[[nodiscard]] bool VersionLess(const std::string& a, const std::string& b);

}  // namespace vorn::devserver
