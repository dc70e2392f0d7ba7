/*
 * Keeps the server's state in one SQLite file: enrolment codes, machines with their snapshots and
 * events, support tickets with messages and attachments, and agent releases. Work on the
 * connection is done under mu_, and methods that call other public methods release or delay the
 * lock, because those take it themselves. Changes that belong together run through transaction().
 * Flags on the machine row link the two sides: an order or a support answer sets one, and the next
 * Ingest reports it to the agent. Lookups tell three cases apart: an error, an empty optional for
 * no such row, and the value.
 */
#include "store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "config/config.hpp"

namespace vorn::devserver {
namespace {

// Run on every Open; IF NOT EXISTS keeps existing data, but it also means that a column added here
// does not reach a table that already exists. codes, attachments and releases are filled by INSERT
// without column names, so their column order must match those statements. messages.seq is
// AUTOINCREMENT, so numbers grow and are not reused, which clients rely on when they ask for
// messages after a given seq.
constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS codes (
  code TEXT PRIMARY KEY, company TEXT NOT NULL, auto_approve INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS machines (
  id TEXT PRIMARY KEY, api_key TEXT NOT NULL, code TEXT NOT NULL, company TEXT NOT NULL,
  hostname TEXT NOT NULL, hardware_id TEXT NOT NULL, agent_version TEXT NOT NULL, status TEXT NOT NULL,
  enrolled_at TEXT NOT NULL, last_seen_at TEXT NOT NULL DEFAULT '', last_snapshot TEXT, inventory TEXT,
  inventory_asked INTEGER NOT NULL DEFAULT 0, uninstall INTEGER NOT NULL DEFAULT 0,
  support_notice INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY, machine_id TEXT NOT NULL REFERENCES machines(id), received_at TEXT NOT NULL,
  event TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tickets (
  number INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
  machine_id TEXT NOT NULL REFERENCES machines(id), hostname TEXT NOT NULL, client_name TEXT,
  categoria TEXT NOT NULL, urgencia TEXT NOT NULL, assunto TEXT NOT NULL, descricao TEXT NOT NULL,
  status TEXT NOT NULL, opened_at TEXT NOT NULL, closed_at TEXT, closed_by TEXT, closing_report TEXT,
  last_message_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY, ticket_id TEXT NOT NULL REFERENCES tickets(id), kind TEXT NOT NULL, mime TEXT NOT NULL,
  size INTEGER NOT NULL, bytes BLOB NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
  ticket_id TEXT NOT NULL REFERENCES tickets(id), autor TEXT NOT NULL, autor_nome TEXT, corpo TEXT,
  attachment_id TEXT, kind TEXT, mime TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS releases (
  version TEXT PRIMARY KEY, sha256 TEXT NOT NULL, signature TEXT NOT NULL, bytes BLOB NOT NULL,
  published_at TEXT NOT NULL);
)";

// The order is fixed by the indexes in readMachine. The tenth column is a yes/no expression, so
// listing machines does not load the inventories themselves.
constexpr const char* kMachineColumns =
    "id, api_key, company, hostname, hardware_id, agent_version, status, enrolled_at, last_seen_at, "
    "inventory IS NOT NULL, inventory_asked, uninstall, support_notice";

// Must stay in step with the member list in readTicket: a column moved in one alone would land in
// the wrong member.
constexpr const char* kTicketColumns =
    "id, number, hostname, client_name, categoria, urgencia, assunto, descricao, status, opened_at, "
    "closed_at, closed_by, closing_report, last_message_at";

// Same rule as for tickets, with the member list in readMessage.
constexpr const char* kMessageColumns =
    "id, seq, ticket_id, autor, autor_nome, corpo, attachment_id, kind, mime, created_at";

// Gives two characters for each byte: 8 bytes become 16 hex digits, 32 become 64.
Result<std::string> randomHex(std::size_t bytes) {
    auto r = RandomBytes(bytes);
    if (!r) return Fail(r.error());
    return HexEncode(*r);
}

// Expects `st` to stand on a row selected with kMachineColumns. SQLite keeps the flags as
// integers, so any value other than 0 reads as true.
Machine readMachine(const Stmt& st) {
    return Machine{.id = st.Text(0),
                   .apiKey = st.Text(1),
                   .company = st.Text(2),
                   .hostname = st.Text(3),
                   .hardwareId = st.Text(4),
                   .agentVersion = st.Text(5),
                   .status = st.Text(6),
                   .enrolledAt = st.Text(7),
                   .lastSeenAt = st.Text(8),
                   .inventoryStored = st.Int(9) != 0,
                   .inventoryAsked = st.Int(10) != 0,
                   .uninstall = st.Int(11) != 0,
                   .supportNotice = st.Int(12) != 0};
}

// The three overloads let readRow pick the right accessor from the type of the member; a member of
// another type needs an overload of its own.
void readColumn(const Stmt& st, int col, std::string& out) {
    out = st.Text(col);
}
void readColumn(const Stmt& st, int col, std::optional<std::string>& out) {
    out = st.OptText(col);
}
void readColumn(const Stmt& st, int col, std::int64_t& out) {
    out = st.Int(col);
}

// Reads the row's columns, from the first, into the members named, in the order named.
template <typename R, typename... M>
R readRow(const Stmt& st, M R::*... members) {
    R row;
    // The comma fold runs from left to right, so `col` counts 0, 1, 2 in the order of the members.
    // That order is the only link between columns and members.
    int col = 0;
    (readColumn(st, col++, row.*members), ...);
    return row;
}

transport::Ticket readTicket(const Stmt& st) {  // kTicketColumns
    using T = transport::Ticket;
    return readRow<T>(st, &T::ID, &T::Number, &T::Hostname, &T::ClientName, &T::Categoria, &T::Urgencia,
                      &T::Assunto, &T::Descricao, &T::Status, &T::OpenedAt, &T::ClosedAt, &T::ClosedBy,
                      &T::ClosingReport, &T::LastMessageAt);
}

transport::Mensagem readMessage(const Stmt& st) {  // kMessageColumns
    using M = transport::Mensagem;
    return readRow<M>(st, &M::ID, &M::Seq, &M::TicketID, &M::Autor, &M::AutorNome, &M::Corpo,
                      &M::AttachmentID, &M::Kind, &M::Mime, &M::CreatedAt);
}

// Runs `body` inside one immediate transaction, so a writer from the other process waits on the busy
// timeout instead of failing half-way.
template <typename F>
auto transaction(Db& db, F&& body) -> decltype(body()) {
    // `body` must return a Result and must not start a transaction itself, since SQLite does not
    // nest BEGIN. If BEGIN fails nothing was opened, so there is nothing to roll back.
    if (auto r = db.Exec("BEGIN IMMEDIATE"); !r) return Fail(r.error());
    auto result = body();
    // The error of `body` is the one worth reporting, so the outcome of the rollback is dropped.
    if (!result) {
        (void)db.Exec("ROLLBACK");
        return result;
    }
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. Rolling back frees the connection for the next BEGIN.
    if (auto r = db.Exec("COMMIT"); !r) {
        (void)db.Exec("ROLLBACK");
        return Fail(r.error());
    }
    return result;
}

Result<bool> updateMachine(Db& db, const char* sql, const std::string& id) {
    auto st = db.Prepare(sql);
    if (!st) return Fail(st.error());
    if (auto r = st->BindAll(id).Run(); !r) return Fail(r.error());
    // SQLite counts the rows matched by WHERE, even if the value was already the same. Repeating
    // an order therefore still gives true, and false means that no machine has this id.
    return db.Changes() > 0;
}

}  // namespace

// Lower-cased first because MIME types ignore case: "Image/PNG" gives "imagem". Whatever is
// neither image nor audio, an empty type included, is "arquivo".
std::string KindOf(const std::string& mime) {
    const std::string m = ToLowerASCII(mime);
    if (m.starts_with("image/")) return "imagem";
    if (m.starts_with("audio/")) return "audio";
    return "arquivo";
}

// Compares versions number by number, not as text: "1.9.0" becomes {1, 9, 0} and "1.10.0" becomes
// {1, 10, 0}, so 1.9.0 is the lower one. If one list is the start of the other the shorter is
// lower, so "1.2" comes before "1.2.0".
bool VersionLess(const std::string& a, const std::string& b) {
    const auto parts = [](const std::string& v) {
        std::vector<long long> out;
        for (const auto& p : Split(v, '.')) {
            // Stays 0 when a part does not begin with a number or does not fit the type. Reading
            // stops at the first other character, so "3-rc1" counts as 3 and ties with "3".
            long long n = 0;
            std::from_chars(p.data(), p.data() + p.size(), n);
            out.push_back(n);
        }
        return out;
    };
    return parts(a) < parts(b);
}

// Creates the tables before the Store exists, so its methods can assume they are there.
Result<std::unique_ptr<Store>> Store::Open(const fs::path& file, Clock& clock) {
    auto db = Db::Open(file);
    if (!db) return Fail(db.error());
    if (auto r = db->Exec(kSchema); !r) return Fail(r.error());
    return std::unique_ptr<Store>(new Store(std::move(*db), clock));
}

// Stamps are in UTC whatever the machine's time zone, so times stored by different runs share one
// offset.
std::string Store::now() const {
    return clock_->Now().UTC().RFC3339();
}

Result<std::string> Store::CreateCode(const std::string& company, bool autoApprove) {
    std::lock_guard lock(mu_);
    // A new code may collide with a stored one. Each round draws a fresh code, and after 16
    // collisions the call gives up with an error instead of looping on.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto random = RandomBytes(config::kCodeLength);
        if (!random) return Fail(random.error());
        std::string code;
        for (std::uint8_t b : *random)
            code.push_back(config::kCodeAlphabet[b % config::kCodeAlphabet.size()]);
        auto st = db_.Prepare("INSERT OR IGNORE INTO codes VALUES (?, ?, ?, ?)");
        if (!st) return Fail(st.error());
        if (auto r = st->BindAll(code, company, autoApprove, now()).Run(); !r) return Fail(r.error());
        // OR IGNORE turns a duplicate code into an insert of no rows instead of an error, so a
        // count of 1 proves that this code was free and is now stored.
        if (db_.Changes() == 1) return code;
    }
    return Failf("não foi possível gerar um código livre");
}

// Creates a machine under a code, and lookup and insert share one transaction. The code is not
// used up, so it can enrol several machines; each call gives a new id and key, even for a hardware
// id seen before.
Result<std::optional<Machine>> Store::Enroll(const std::string& code, const std::string& hostname,
                                             const std::string& hardwareId, const std::string& agentVersion) {
    std::lock_guard lock(mu_);
    return transaction(db_, [&]() -> Result<std::optional<Machine>> {
        auto find = db_.Prepare("SELECT company, auto_approve FROM codes WHERE code = ?");
        if (!find) return Fail(find.error());
        find->BindAll(code);
        auto row = find->Step();
        if (!row) return Fail(row.error());
        // An unknown code is a normal result, not an error: the transaction commits with nothing
        // written and the server answers 403.
        if (!*row) return std::optional<Machine>{};
        auto id = randomHex(8);
        auto key = randomHex(32);
        // Reports whichever of the two draws failed, the id's error first if both did.
        if (!id || !key) return Fail(id ? key.error() : id.error());
        // The status is decided once, from the code's auto_approve flag. A machine that starts as
        // kPendente is refused by the server's routes until Approve is called.
        Machine m{.id = "maq-" + *id,
                  .apiKey = *key,
                  .company = find->Text(0),
                  .hostname = hostname,
                  .hardwareId = hardwareId,
                  .agentVersion = agentVersion,
                  .status = find->Int(1) != 0 ? kAprovada : kPendente,
                  .enrolledAt = now(),
                  .lastSeenAt = {}};
        auto ins = db_.Prepare(
            "INSERT INTO machines (id, api_key, code, company, hostname, hardware_id, agent_version, status, "
            "enrolled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!ins) return Fail(ins.error());
        // The values follow the column list above. last_seen_at is left out and takes its default
        // until the first Ingest sets it.
        ins->BindAll(m.id, m.apiKey, code, m.company, m.hostname, m.hardwareId, m.agentVersion, m.status,
                     m.enrolledAt);
        if (auto r = ins->Run(); !r) return Fail(r.error());
        return std::optional<Machine>(std::move(m));
    });
}

Result<std::optional<Machine>> Store::FindMachine(const std::string& id) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(fmt::format("SELECT {} FROM machines WHERE id = ?", kMachineColumns));
    if (!st) return Fail(st.error());
    st->BindAll(id);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<Machine>{};
    return std::optional<Machine>(readMachine(*st));
}

// The lookup behind the release endpoints, where the key is all the request carries. Results have
// the same three cases as in FindMachine.
Result<std::optional<Machine>> Store::FindMachineByKey(const std::string& apiKey) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(fmt::format("SELECT {} FROM machines WHERE api_key = ?", kMachineColumns));
    if (!st) return Fail(st.error());
    st->BindAll(apiKey);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<Machine>{};
    return std::optional<Machine>(readMachine(*st));
}

Result<std::vector<Machine>> Store::Machines() {
    std::lock_guard lock(mu_);
    // The id breaks ties between machines enrolled at the same stamp, so the order is the same on
    // each call.
    auto st = db_.Prepare(fmt::format("SELECT {} FROM machines ORDER BY enrolled_at, id", kMachineColumns));
    if (!st) return Fail(st.error());
    std::vector<Machine> out;
    for (;;) {
        auto row = st->Step();
        if (!row) return Fail(row.error());
        if (!*row) return out;
        out.push_back(readMachine(*st));
    }
}

Result<bool> Store::Approve(const std::string& id) {
    std::lock_guard lock(mu_);
    // The literal has to equal kAprovada, which Enroll writes and the server's routes compare
    // with.
    return updateMachine(db_, "UPDATE machines SET status = 'aprovada' WHERE id = ?", id);
}

Result<bool> Store::OrderInventory(const std::string& id) {
    std::lock_guard lock(mu_);
    // The flag stays set across deliveries until StoreInventory clears it, so the agent is asked
    // again if its first attempt does not arrive.
    return updateMachine(db_, "UPDATE machines SET inventory_asked = 1 WHERE id = ?", id);
}

Result<bool> Store::OrderUninstall(const std::string& id) {
    std::lock_guard lock(mu_);
    // Nothing here resets this flag, so each later delivery from the machine is answered with the
    // uninstall order again.
    return updateMachine(db_, "UPDATE machines SET uninstall = 1 WHERE id = ?", id);
}

// Records a delivery and collects the orders that wait for the machine. Both happen in one
// transaction, so a failure keeps neither the snapshot nor part of the events, and the notice is
// not cleared.
Result<Orders> Store::Ingest(const std::string& machineId, const std::string& snapshot,
                             const std::vector<std::string>& events) {
    std::lock_guard lock(mu_);
    return transaction(db_, [&]() -> Result<Orders> {
        // Taken once, so the machine's last_seen_at and its events from this delivery carry the
        // same stamp.
        const std::string at = now();
        auto up = db_.Prepare("UPDATE machines SET last_snapshot = ?, last_seen_at = ? WHERE id = ?");
        if (!up) return Fail(up.error());
        if (auto r = up->BindAll(snapshot, at, machineId).Run(); !r) return Fail(r.error());
        for (const auto& e : events) {
            auto ins = db_.Prepare("INSERT INTO events (machine_id, received_at, event) VALUES (?, ?, ?)");
            if (!ins) return Fail(ins.error());
            if (auto r = ins->BindAll(machineId, at, e).Run(); !r) return Fail(r.error());
        }
        // An inventory is wanted while none is stored or when one was asked for. A new machine has
        // NULL and gives 1; with one stored and inventory_asked 0 it gives 0; after OrderInventory
        // it gives 1 again.
        auto st = db_.Prepare(
            "SELECT company, inventory IS NULL OR inventory_asked, uninstall, support_notice FROM machines "
            "WHERE id = ?");
        if (!st) return Fail(st.error());
        st->BindAll(machineId);
        auto row = st->Step();
        if (!row) return Fail(row.error());
        // The UPDATE above succeeds even if it matches no row, so an unknown machine is noticed
        // here. The error makes transaction() undo the events inserted for it.
        if (!*row) return Failf("máquina desconhecida {}", machineId);
        Orders o{.clientName = st->Text(0),
                 .wantInventory = st->Int(1) != 0,
                 .uninstall = st->Int(2) != 0,
                 .supportNovo = st->Int(3) != 0};
        // The support notice is reported once per setting: it is read and cleared in the same
        // transaction, so an Answer from another process lands wholly before or wholly after and
        // its notice is not wiped unseen.
        if (o.supportNovo) {
            auto clear = db_.Prepare("UPDATE machines SET support_notice = 0 WHERE id = ?");
            if (!clear) return Fail(clear.error());
            if (auto r = clear->BindAll(machineId).Run(); !r) return Fail(r.error());
        }
        return o;
    });
}

Result<void> Store::StoreInventory(const std::string& machineId, const std::string& inventory) {
    std::lock_guard lock(mu_);
    // One statement stores the inventory and ends the request for it, so the two cannot get out of
    // step.
    auto st = db_.Prepare("UPDATE machines SET inventory = ?, inventory_asked = 0 WHERE id = ?");
    if (!st) return Fail(st.error());
    return st->BindAll(inventory, machineId).Run();
}

Result<std::optional<std::string>> Store::LastSnapshot(const std::string& machineId) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("SELECT last_snapshot FROM machines WHERE id = ?");
    if (!st) return Fail(st.error());
    st->BindAll(machineId);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    // An unknown machine is an error here, while a machine that has not delivered yet gives an
    // empty value.
    if (!*row) return Failf("máquina desconhecida {}", machineId);
    return st->OptText(0);
}

Result<std::int64_t> Store::EventCount(const std::string& machineId) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("SELECT count(*) FROM events WHERE machine_id = ?");
    if (!st) return Fail(st.error());
    st->BindAll(machineId);
    // count(*) yields one row even when nothing matches, so only a failed step needs handling, and
    // an unknown machine counts 0.
    if (auto row = st->Step(); !row) return Fail(row.error());
    return st->Int(0);
}

// Works in stages: insert the ticket, read it back, add the greeting, read it again. Each of the
// later stages is a public method that takes mu_ itself, so the lock here is confined to the
// insert.
Result<transport::Ticket> Store::OpenTicket(const Machine& m, const transport::AberturaDeChamado& a) {
    auto id = randomHex(8);
    if (!id) return Fail(id.error());
    {
        std::lock_guard lock(mu_);
        const std::string at = now();
        auto st = db_.Prepare(
            "INSERT INTO tickets (id, machine_id, hostname, client_name, categoria, urgencia, assunto, "
            "descricao, "
            "status, opened_at, last_message_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'aberto', ?, ?)");
        if (!st) return Fail(st.error());
        // An empty company is stored as NULL, so the ticket then has no client name instead of a
        // blank one. The opening time also serves as the first last_message_at.
        st->BindAll("t-" + *id, m.id, m.hostname,
                    m.company.empty() ? std::nullopt : std::optional<std::string>(m.company), a.Categoria,
                    a.Urgencia, a.Assunto, a.Descricao, at, at);
        if (auto r = st->Run(); !r) return Fail(r.error());
    }
    // The ticket number is assigned by SQLite during the insert, so the row has to be read back
    // before the greeting can quote it.
    auto t = TicketById("t-" + *id);
    if (!t) return Fail(t.error());
    // The assistant acknowledges the ticket once, as it is opened.
    auto hello = AddMessage(
        (*t)->ID, "ivra", "Ivra",
        fmt::format("Olá! Recebi o seu chamado nº {} (\"{}\"). A equipe de suporte da Vorn já foi avisada e "
                    "responde por aqui em breve.",
                    (*t)->Number, (*t)->Assunto),
        std::nullopt);
    if (!hello) return Fail(hello.error());
    // Read a second time because AddMessage moved last_message_at; the copy in `t` is out of date
    // by now.
    auto opened = TicketById((*t)->ID);
    if (!opened) return Fail(opened.error());
    return **opened;
}

// Shared end of the two ticket lookups. The caller holds mu_ and has already bound the statement's
// parameter.
Result<std::optional<transport::Ticket>> Store::oneTicket(Stmt& st) {
    auto row = st.Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<transport::Ticket>{};
    return std::optional<transport::Ticket>(readTicket(st));
}

Result<std::optional<transport::Ticket>> Store::TicketById(const std::string& id) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(fmt::format("SELECT {} FROM tickets WHERE id = ?", kTicketColumns));
    if (!st) return Fail(st.error());
    st->BindAll(id);
    return oneTicket(*st);
}

Result<std::optional<transport::Ticket>> Store::TicketByNumber(std::int64_t number) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(fmt::format("SELECT {} FROM tickets WHERE number = ?", kTicketColumns));
    if (!st) return Fail(st.error());
    st->BindAll(number);
    return oneTicket(*st);
}

// Gives the owner of a ticket, which the server compares with the calling machine before it allows
// access to the ticket or its attachments.
Result<std::optional<std::string>> Store::TicketMachine(const std::string& ticketId) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("SELECT machine_id FROM tickets WHERE id = ?");
    if (!st) return Fail(st.error());
    st->BindAll(ticketId);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>(st->Text(0));
}

Result<std::vector<transport::Ticket>> Store::Tickets(const std::string& machineId) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(
        fmt::format("SELECT {} FROM tickets WHERE ? = '' OR machine_id = ? ORDER BY number", kTicketColumns));
    if (!st) return Fail(st.error());
    // The id is bound twice: the first use switches the filter off when the id is empty, which
    // lists the tickets of all machines, and the second does the matching.
    st->BindAll(machineId, machineId);
    std::vector<transport::Ticket> out;
    for (;;) {
        auto row = st->Step();
        if (!row) return Fail(row.error());
        if (!*row) return out;
        out.push_back(readTicket(*st));
    }
}

// `after` is exclusive: with 7 the result starts at the first message whose seq is 8 or more,
// oldest first. An empty ticketId drops the ticket filter, but the subquery on machine_id applies
// in both cases, so messages of other machines stay out.
Result<std::vector<transport::Mensagem>> Store::Messages(const std::string& machineId,
                                                         const std::string& ticketId, std::int64_t after) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(
        fmt::format("SELECT {} FROM messages WHERE seq > ? AND (? = '' OR ticket_id = ?) AND ticket_id IN "
                    "(SELECT id FROM tickets WHERE machine_id = ?) ORDER BY seq",
                    kMessageColumns));
    if (!st) return Fail(st.error());
    // ticketId fills two placeholders, the test for empty and the comparison, so the order of
    // these four values matters.
    st->BindAll(after, ticketId, ticketId, machineId);
    std::vector<transport::Mensagem> out;
    for (;;) {
        auto row = st->Step();
        if (!row) return Fail(row.error());
        if (!*row) return out;
        out.push_back(readMessage(*st));
    }
}

// Inserts the message, moves the ticket's last_message_at and reads the row back, all in one
// transaction, so a ticket's stamp does not fall behind its messages. The random id is drawn first
// because it needs neither the lock nor the database.
Result<transport::Mensagem> Store::AddMessage(const std::string& ticketId, const std::string& autor,
                                              const std::optional<std::string>& autorNome,
                                              const std::string& corpo,
                                              const std::optional<Attachment>& attachment) {
    auto id = randomHex(8);
    if (!id) return Fail(id.error());
    std::lock_guard lock(mu_);
    return transaction(db_, [&]() -> Result<transport::Mensagem> {
        const std::string at = now();
        auto st = db_.Prepare(
            "INSERT INTO messages (id, ticket_id, autor, autor_nome, corpo, attachment_id, kind, mime, "
            "created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!st) return Fail(st.error());
        // Gives one field of the attachment, or nothing when there is none, so the three
        // attachment columns are filled or left empty together. Kind and MIME type are copied into
        // the message, so listing messages needs no join with attachments.
        const auto opt = [&](std::string Attachment::*field) {
            return attachment ? std::optional<std::string>((*attachment).*field) : std::nullopt;
        };
        st->BindAll("m-" + *id, ticketId, autor, autorNome, std::optional<std::string>(corpo),
                    opt(&Attachment::id), opt(&Attachment::kind), opt(&Attachment::mime), at);
        if (auto r = st->Run(); !r) return Fail(r.error());
        // seq is the table's INTEGER PRIMARY KEY and so equals the rowid. It is read while mu_ is
        // held, before another insert on this connection can change it.
        const std::int64_t seq = db_.LastInsertRowid();
        auto touch = db_.Prepare("UPDATE tickets SET last_message_at = ? WHERE id = ?");
        if (!touch) return Fail(touch.error());
        if (auto r = touch->BindAll(at, ticketId).Run(); !r) return Fail(r.error());
        // Reading the row back gives the caller the same shape that Messages returns, with the
        // assigned seq included.
        auto read = db_.Prepare(fmt::format("SELECT {} FROM messages WHERE seq = ?", kMessageColumns));
        if (!read) return Fail(read.error());
        read->BindAll(seq);
        if (auto row = read->Step(); !row) return Fail(row.error());
        return readMessage(*read);
    });
}

// Posts a support reply and flags the machine so that its next Ingest reports news. The message
// goes in first: an agent that sees the flag can then already fetch the text.
Result<transport::Mensagem> Store::Answer(std::int64_t ticketNumber, const std::string& text) {
    auto t = TicketByNumber(ticketNumber);
    if (!t) return Fail(t.error());
    if (!*t) return Failf("chamado {} não existe", ticketNumber);
    auto m = AddMessage((*t)->ID, "suporte", "Equipe Vorn", text, std::nullopt);
    if (!m) return Fail(m.error());
    // Locked only now, since TicketByNumber and AddMessage take mu_ themselves.
    std::lock_guard lock(mu_);
    auto st = db_.Prepare(
        "UPDATE machines SET support_notice = 1 WHERE id = (SELECT machine_id FROM tickets WHERE id = ?)");
    if (!st) return Fail(st.error());
    if (auto r = st->BindAll((*t)->ID).Run(); !r) return Fail(r.error());
    return m;
}

// The new id is what a later message uses to refer to the file. The kind is derived from the MIME
// type once, at upload, and stored beside it.
Result<Attachment> Store::AddAttachment(const std::string& ticketId, const std::string& mime,
                                        const std::string& bytes) {
    auto id = randomHex(12);
    if (!id) return Fail(id.error());
    Attachment a{.id = "a-" + *id, .ticketId = ticketId, .kind = KindOf(mime), .mime = mime, .bytes = bytes};
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("INSERT INTO attachments VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!st) return Fail(st.error());
    // The values follow the table's column order, as the INSERT names no columns. Blob marks the
    // content as bytes for the BLOB column.
    st->BindAll(a.id, a.ticketId, a.kind, a.mime, static_cast<std::int64_t>(bytes.size()), Blob{bytes},
                now());
    if (auto r = st->Run(); !r) return Fail(r.error());
    return a;
}

// Loads the content along with the description. It does not look at who asks: the caller has to
// compare ticketId, as the server does before it uses or sends an attachment.
Result<std::optional<Attachment>> Store::FindAttachment(const std::string& id) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("SELECT id, ticket_id, kind, mime, bytes FROM attachments WHERE id = ?");
    if (!st) return Fail(st.error());
    st->BindAll(id);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<Attachment>{};
    return std::optional<Attachment>(Attachment{.id = st->Text(0),
                                                .ticketId = st->Text(1),
                                                .kind = st->Text(2),
                                                .mime = st->Text(3),
                                                .bytes = st->Text(4)});
}

Result<void> Store::Publish(const Release& r) {
    std::lock_guard lock(mu_);
    // The version is the primary key, so publishing it again replaces the whole row, including
    // published_at. Hash and signature are stored as passed in.
    auto st = db_.Prepare("INSERT OR REPLACE INTO releases VALUES (?, ?, ?, ?, ?)");
    if (!st) return Fail(st.error());
    return st->BindAll(r.version, r.sha256, r.signature, Blob{r.bytes}, now()).Run();
}

// The version is matched as exact text: "1.2" does not find a release stored as "1.2.0", although
// VersionLess compares them number by number.
Result<std::optional<Release>> Store::ReleaseByVersion(const std::string& version) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("SELECT version, sha256, signature, bytes FROM releases WHERE version = ?");
    if (!st) return Fail(st.error());
    st->BindAll(version);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<Release>{};
    return std::optional<Release>(Release{
        .version = st->Text(0), .sha256 = st->Text(1), .signature = st->Text(2), .bytes = st->Text(3)});
}

// Reads just the version texts and picks the newest in C++, because SQL would sort them as text
// and place "1.9.0" above "1.10.0". The contents of one release alone are then loaded.
Result<std::optional<Release>> Store::LatestRelease() {
    std::vector<std::string> versions;
    {
        std::lock_guard lock(mu_);
        auto st = db_.Prepare("SELECT version FROM releases");
        if (!st) return Fail(st.error());
        for (;;) {
            auto row = st->Step();
            if (!row) return Fail(row.error());
            if (!*row) break;
            versions.push_back(st->Text(0));
        }
    }
    // max_element needs at least one entry to point at, so an empty table is answered first. The
    // lock was released with the block above, because ReleaseByVersion takes it again.
    if (versions.empty()) return std::optional<Release>{};
    return ReleaseByVersion(*std::max_element(versions.begin(), versions.end(), VersionLess));
}

}  // namespace vorn::devserver
