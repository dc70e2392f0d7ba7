/*
 * Turns an operator's command line into one operation on the server's SQLite file, or into a
 * server that runs until a stop signal. RunCommand picks the command by its first argument and
 * hands the rest to a function that declares flags, parses them, checks the required ones, and
 * then opens the store, the portal or, for serve, both. Calls give errors back as values, and the
 * first one ends the command through usageError or failed. Results go to out and problems to err,
 * so the two can be redirected apart.
 */
#include "commands.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pthread.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/flags.hpp"
#include "portal.hpp"
#include "server.hpp"
#include "store.hpp"
#include "tls_front.hpp"

namespace vorn::devserver {
namespace {

using Args = std::vector<std::string>;

// For flags that parse but are missing or hold an unusable value. The problem comes first, then
// the flags of this one command, and the returned 2 becomes the exit status.
int usageError(FlagSet& fs, std::ostream& err, const std::string& problem) {
    err << problem << "\n";
    fs.PrintUsage(err);
    return 2;
}

// Ends a command whose flags were accepted but whose work did not succeed; the returned 1 keeps
// that apart from bad usage.
int failed(std::ostream& err, const Error& e) {
    err << "vorn-devserver: " << e.Text() << "\n";
    return 1;
}

Result<std::unique_ptr<Store>> openStore(const std::string& db) {
    return Store::Open(PathFromUTF8(db));
}

// The port of "127.0.0.1:PORT". The server listens on the loopback address only; port 0 lets the system pick
// one, a fixed port lets a restarted server keep the address its machines were given.
Result<std::uint16_t> listenPort(const std::string& listen) {
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos) return Failf("-listen {}: esperado 127.0.0.1:PORTA", listen);
    // Compared as text with no name lookup, so "localhost:8443" and ":8443" are refused too.
    if (listen.substr(0, colon) != "127.0.0.1") return Failf("-listen {}: só 127.0.0.1 é aceito", listen);
    const std::string text = listen.substr(colon + 1);
    std::uint16_t port = 0;
    // from_chars stops at the first character that is not a digit and reports values too big for
    // 16 bits. "80x" leaves end on the x, "70000" sets ec, and "-1" has no digits for an unsigned
    // type, so each is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return Failf("-listen {}: porta inválida (0 a 65535)", listen);
    return port;
}

// Checks the flags before opening anything, then brings up store, portal, HTTP server and optional
// TLS front in that order. Each step uses earlier ones, and locals are destroyed in reverse, so an
// early return also drops the front before the server and the server before the portal and store.
int serve(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("serve");
    // The flag calls return references that ParseForExit fills in, so the values count only after
    // it has run. The other commands follow the same pattern.
    auto& listen =
        fs.String("listen", "127.0.0.1:0", "endereço de escuta (127.0.0.1:PORTA; 0: o sistema escolhe)");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& portalListen =
        fs.String("portal-listen", "", "endereço HTTPS do portal (127.0.0.1:PORTA); vazio: só HTTP");
    auto& cert = fs.String("tls-cert", "", "certificado PEM do portal (com -portal-listen)");
    auto& key = fs.String("tls-key", "", "chave privada PEM do portal (com -portal-listen)");
    // A value here means stop now with that status; an empty result means carry on.
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty()) return usageError(fs, err, "-db é obrigatório");
    auto wanted = listenPort(listen);
    if (!wanted) return usageError(fs, err, wanted.error().Text());
    std::optional<std::uint16_t> portalPort;
    if (!portalListen.empty()) {
        auto p = listenPort(portalListen);
        if (!p) return usageError(fs, err, "-portal-listen: " + p.error().Text());
        if (cert.empty() || key.empty())
            return usageError(fs, err, "-portal-listen precisa de -tls-cert e -tls-key");
        portalPort = *p;
    }
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    // Opened even without -portal-listen, because the plain HTTP server is given the portal as
    // well. It has its own connection to the same file.
    auto portal = Portal::Open(PathFromUTF8(db));
    if (!portal) return failed(err, portal.error());

    // Every thread the server starts inherits the blocked signals, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before server.Start, since a thread already running would keep its old mask. A
    // SIGTERM that arrives during start-up stays pending and is picked up by sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The log and the portal are passed as raw pointers, so both must outlive the server; portal
    // is declared earlier for that.
    DevServer server(**store, ServerOptions{.log = &err, .portal = portal->get()});
    auto port = server.Start(*wanted);
    if (!port) return failed(err, port.error());
    // endl flushes, so a program reading this through a pipe learns the address while the server
    // keeps running.
    out << "ouvindo em http://127.0.0.1:" << *port << std::endl;
    std::unique_ptr<TlsFront> front;
    if (portalPort) {
        // Needs the server's actual port, so it can only come after Start.
        auto f = TlsFront::Open(cert, key, *portalPort, *port);
        if (!f) return failed(err, Wrap(f.error(), "portal: "));
        front = std::move(*f);
        out << "portal em " << front->Base() << std::endl;
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
    err << "vorn-devserver: encerrando\n";
    // The front was opened onto the server's port, so it is dropped while that server is still up.
    // Without a portal, front is null and reset does nothing.
    front.reset();
    server.Shutdown();
    return 0;
}

int codeCreate(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("code-create");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& company = fs.String("company", "", "empresa cliente dona do código");
    auto& autoApprove = fs.Bool("auto-approve", false, "aprovar na hora as máquinas que usarem o código");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty() || company.empty()) return usageError(fs, err, "-db e -company são obrigatórios");
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    auto code = (*store)->CreateCode(company, autoApprove);
    if (!code) return failed(err, code.error());
    // The code stands alone on its line, so a script can take stdout as it is.
    out << *code << "\n";
    return 0;
}

int machines(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("machines");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty()) return usageError(fs, err, "-db é obrigatório");
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    auto list = (*store)->Machines();
    if (!list) return failed(err, list.error());
    for (const auto& m : *list) {
        // Six tab-separated fields per machine. An empty lastSeenAt prints as "visto nunca", which
        // keeps the last field filled.
        out << fmt::format("{}\t{}\t{}\t{}\t{}\tvisto {}\n", m.id, m.status, m.company, m.hostname,
                           m.agentVersion, m.lastSeenAt.empty() ? "nunca" : m.lastSeenAt);
    }
    return 0;
}

// approve, order-inventory and order-uninstall: one change to one machine.
int machineOrder(const Args& args, std::ostream& out, std::ostream& err, const char* name,
                 Result<bool> (Store::*change)(const std::string&), const char* done) {
    // The name comes from RunCommand, so the usage text shows the command that was typed.
    FlagSet fs(name);
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& machine = fs.String("machine", "", "identificador da máquina");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty() || machine.empty()) return usageError(fs, err, "-db e -machine são obrigatórios");
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    // change points to a Store method, such as &Store::Approve. The outer parentheses are needed
    // because a call binds tighter than .* does.
    auto changed = ((**store).*change)(machine);
    if (!changed) return failed(err, changed.error());
    // Three outcomes: an error from the store, false when no machine has this identifier, and true
    // when the change was made. The first two both end with status 1.
    if (!*changed) return failed(err, Errorf("máquina {} não existe", machine));
    out << fmt::format("{}: {}\n", machine, done);
    return 0;
}

int snapshot(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("snapshot");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& machine = fs.String("machine", "", "identificador da máquina");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty() || machine.empty()) return usageError(fs, err, "-db e -machine são obrigatórios");
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    auto snap = (*store)->LastSnapshot(machine);
    if (!snap) return failed(err, snap.error());
    // snap wraps an optional: the outer test is for a failed query, this one for a machine with no
    // snapshot. Only past both does **snap reach the text.
    if (!*snap) return failed(err, Errorf("a máquina {} ainda não entregou nenhum snapshot", machine));
    out << **snap << "\n";
    return 0;
}

int tickets(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("tickets");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty()) return usageError(fs, err, "-db é obrigatório");
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    auto list = (*store)->Tickets("");
    if (!list) return failed(err, list.error());
    for (const auto& t : *list) {
        // A ticket without a client name prints an empty field, so the columns after it keep their
        // places.
        out << fmt::format("#{}\t{}\t{}\t{}\t{}\t{}\n", t.Number, t.Status, t.Hostname,
                           t.ClientName.value_or(""), t.Urgencia, t.Assunto);
    }
    return 0;
}

int answer(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("answer");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& ticket = fs.Int("ticket", 0, "número do chamado");
    auto& text = fs.String("text", "", "resposta da equipe");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    // The default 0 doubles as "not given", so a missing, zero or negative ticket number fails the
    // same test.
    if (db.empty() || ticket <= 0 || text.empty())
        return usageError(fs, err, "-db, -ticket (número) e -text são obrigatórios");
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    auto msg = (*store)->Answer(ticket, text);
    if (!msg) return failed(err, msg.error());
    out << fmt::format("chamado #{}: resposta {} (seq {})\n", ticket, msg->ID, msg->Seq);
    return 0;
}

// Ed25519 over version + "\n" + hex SHA-256, with the PEM private key in `keyFile`: what the agent checks
// against the release public key built into it.
Result<std::string> signRelease(const std::string& keyFile, const std::string& message) {
    auto pem = ReadFile(PathFromUTF8(keyFile));
    if (!pem) return Fail(Wrap(pem.error(), "ler chave {}: ", keyFile));
    // BIO_new_mem_buf reads from pem's memory without copying it, so pem must stay alive and
    // unchanged while bio is in use.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())),
                                                  &BIO_free);
    // A failed BIO becomes a null key, so the check below covers both failures. unique_ptr does
    // not call its deleter on null.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // PEM parsing accepts other kinds of key, an RSA one for instance, so the type is checked
    // before signing.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Failf("chave {}: não é uma chave privada Ed25519 em PEM", keyFile);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes. len goes in as the room available and comes back as the
    // bytes written.
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    // Ed25519 hashes internally, so the digest argument is null and the message is signed in a
    // single EVP_DigestSign call, not fed in through updates.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        return Failf("assinar com {} falhou", keyFile);
    }
    return Base64Encode(AsBytes(std::string_view(sig).substr(0, len)));
}

// Reads, hashes and signs before the store is opened, so an unreadable file or a wrong key leaves
// the database untouched.
int publish(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("publish");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& version = fs.String("version", "", "versão publicada (ex.: 0.4.0)");
    auto& file = fs.String("file", "", "executável do agente");
    auto& keyFile = fs.String("key", "", "chave privada Ed25519 (PEM) de release");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty() || version.empty() || file.empty() || keyFile.empty())
        return usageError(fs, err, "-db, -version, -file e -key são obrigatórios");
    auto bytes = ReadFile(PathFromUTF8(file));
    if (!bytes) return failed(err, Wrap(bytes.error(), "ler {}: ", file));
    const std::string sha = HexEncode(Sha256(AsBytes(*bytes)));
    // For version 0.4.0 the signed message is "0.4.0", a newline and 64 hex digits, 70 bytes in
    // all. Covering both parts ties the signature to this version and this content; changing the
    // layout here would break the agent's check.
    auto signature = signRelease(keyFile, version + "\n" + sha);
    if (!signature) return failed(err, signature.error());
    auto store = openStore(db);
    if (!store) return failed(err, store.error());
    // The bytes are moved because nothing reads them afterwards, while sha is copied for the line
    // printed below.
    if (auto r = (*store)->Publish(
            Release{.version = version, .sha256 = sha, .signature = *signature, .bytes = std::move(*bytes)});
        !r)
        return failed(err, r.error());
    out << fmt::format("versão {} publicada (sha256 {})\n", version, sha);
    return 0;
}

// Reads the file and any signature before opening the portal, so a missing signature file stops
// the command with nothing published. The entry and the names are checked later by
// Portal::Publish, so a bad one gives status 1, not 2.
int portalPublish(const Args& args, std::ostream& out, std::ostream& err) {
    FlagSet fs("portal-publish");
    auto& db = fs.String("db", "", "arquivo SQLite do servidor");
    auto& entry = fs.String("entry", "", "entrada do catálogo: servico ou cliente");
    auto& version = fs.String("version", "", "versão publicada (ex.: 0.4.0)");
    auto& file = fs.String("file", "", "arquivo publicado");
    auto& name = fs.String("name", "", "nome do arquivo no catálogo (padrão: o nome de -file)");
    auto& signature = fs.String(
        "signature", "", "assinatura CMS separada (DER) do arquivo, servida no endereço dele + \".p7s\"");
    if (auto rc = fs.ParseForExit(args, err)) return *rc;
    if (db.empty() || entry.empty() || version.empty() || file.empty())
        return usageError(fs, err, "-db, -entry, -version e -file são obrigatórios");
    auto bytes = ReadFile(PathFromUTF8(file));
    if (!bytes) return failed(err, Wrap(bytes.error(), "ler {}: ", file));
    // Left empty when -signature is not given, which tells Portal::Publish to remove any signature
    // stored under the same name.
    std::optional<std::string> sigBytes;
    if (!signature.empty()) {
        auto lida = ReadFile(PathFromUTF8(signature));
        if (!lida) return failed(err, Wrap(lida.error(), "ler {}: ", signature));
        sigBytes = std::move(*lida);
    }
    auto portal = Portal::Open(PathFromUTF8(db));
    if (!portal) return failed(err, portal.error());
    // Without -name, the last part of -file is used: "/tmp/out/agente.exe" is published as
    // "agente.exe". Either way the name must pass the portal's character check.
    auto published = (*portal)->Publish(
        entry, version, name.empty() ? PathToUTF8(PathFromUTF8(file).filename()) : name, *bytes, sigBytes);
    if (!published) return failed(err, published.error());
    out << fmt::format("{} {} publicado no portal em {} (sha256 {}, {} bytes)\n", entry, version,
                       published->url, published->sha256, published->tamanho);
    if (sigBytes) out << fmt::format("assinatura em {}.p7s\n", published->url);
    return 0;
}

// The command list is written by hand, so a command added to RunCommand has to be added here too.
void usage(std::ostream& err) {
    err << "uso: vorn-devserver <comando> [flags]\n"
           "comandos: serve, code-create, machines, approve, snapshot, order-inventory, order-uninstall,\n"
           "          tickets, answer, publish, portal-publish (cada um com -h para as flags)\n";
}

}  // namespace

// The first argument must match a command exactly. No arguments and an unknown name both print the
// general usage and return 2; otherwise the status is the command's own.
int RunCommand(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        usage(err);
        return 2;
    }
    const std::string& cmd = args[0];
    // args is not empty here, so begin() + 1 is valid; with a single argument, rest is simply
    // empty.
    const Args rest(args.begin() + 1, args.end());
    if (cmd == "serve") return serve(rest, out, err);
    if (cmd == "code-create") return codeCreate(rest, out, err);
    if (cmd == "machines") return machines(rest, out, err);
    // approve and the two order commands share machineOrder and differ in the Store method and the
    // word printed on success.
    if (cmd == "approve") return machineOrder(rest, out, err, "approve", &Store::Approve, "aprovada");
    if (cmd == "order-inventory")
        return machineOrder(rest, out, err, "order-inventory", &Store::OrderInventory, "inventário pedido");
    if (cmd == "order-uninstall")
        return machineOrder(rest, out, err, "order-uninstall", &Store::OrderUninstall, "remoção ordenada");
    if (cmd == "snapshot") return snapshot(rest, out, err);
    if (cmd == "tickets") return tickets(rest, out, err);
    if (cmd == "answer") return answer(rest, out, err);
    if (cmd == "publish") return publish(rest, out, err);
    if (cmd == "portal-publish") return portalPublish(rest, out, err);
    err << "comando desconhecido: " << cmd << "\n";
    usage(err);
    return 2;
}

}  // namespace vorn::devserver
