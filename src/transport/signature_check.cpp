/*
 * Refuses a request whose headers, clock time or signature do not match what the server expects,
 * and keeps the record of nonces that exposes a repeat. A caller first gets the claimed machine id
 * from SignedMachineId, finds that machine's key, then passes both to CheckSignature, which stops
 * at the first failed check. NonceLog holds state shared between threads behind its mutex; the
 * other functions keep none.
 */
#include "transport/signature_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace vorn::transport {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::size_t headerCount(const HeaderList& headers, std::string_view name) {
    const std::string want = ToLowerASCII(name);
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return ToLowerASCII(h.first) == want; }));
}

// Takes the first match, and gives an empty string when there is none; callers run headerCount
// first, so a repeated header never gets this far.
std::string headerValue(const HeaderList& headers, std::string_view name) {
    const std::string want = ToLowerASCII(name);
    for (const auto& [n, v] : headers) {
        if (ToLowerASCII(n) == want) return v;
    }
    return {};
}

bool isLowerHex(std::string_view s, std::size_t len) {
    return s.size() == len && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Whole seconds and "Z" only, as the agent writes it: 2025-03-01T14:05:09Z.
bool isSignatureTimestamp(std::string_view s) {
    // Each 'd' stands for one digit and other characters match themselves. Only the form is
    // tested: month 13 passes here and is left to ParseRFC3339.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
    }
    return true;
}

}  // namespace

std::string SignedMachineId(const HeaderList& headers) {
    if (headerCount(headers, "X-Vorn-Machine-Id") != 1) return {};
    return headerValue(headers, "X-Vorn-Machine-Id");
}

Result<void> CheckSignature(const SignedRequest& req, std::string_view machineId, std::string_view apiKey,
                            const Time& now, const std::function<bool(const std::string&)>& rememberNonce) {
    // Counting comes before any value is read, so the headerValue calls below can neither miss a
    // header nor pick between two.
    for (const char* name :
         {"Authorization", "X-Vorn-Machine-Id", "X-Vorn-Timestamp", "X-Vorn-Nonce", "X-Vorn-Signature"}) {
        const std::size_t n = headerCount(req.headers, name);
        if (n == 0) return Failf("cabeçalho {} ausente", name);
        if (n > 1) return Failf("cabeçalho {} repetido", name);
    }
    if (headerValue(req.headers, "Authorization") != fmt::format("Bearer {}", apiKey))
        return Failf("chave de API errada");
    const std::string machine = headerValue(req.headers, "X-Vorn-Machine-Id");
    if (machine != machineId) return Failf("máquina desconhecida {}", machine);

    const std::string stamp = headerValue(req.headers, "X-Vorn-Timestamp");
    if (!isSignatureTimestamp(stamp)) return Failf("timestamp mal formado {}", stamp);
    auto when = ParseRFC3339(stamp);
    if (!when) return Failf("timestamp mal formado {}: {}", stamp, when.error().Text());
    const Duration skew = now.Sub(*when);
    // Both ends are inclusive: a stamp exactly 5 minutes off passes, one further off is refused.
    if (skew > kSignatureWindow || skew < -kSignatureWindow)
        return Failf("timestamp fora da janela {}", stamp);

    const std::string nonce = headerValue(req.headers, "X-Vorn-Nonce");
    if (!isLowerHex(nonce, 32)) return Failf("nonce mal formado {}", nonce);
    const std::string signature = headerValue(req.headers, "X-Vorn-Signature");
    if (!isLowerHex(signature, 64)) return Failf("assinatura mal formada");

    // Order, newlines and upper-case method must match what the client signed byte for byte; the
    // body enters only as the hex of its hash.
    const std::string canonical =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", stamp, nonce, machine, ToUpperASCII(req.method), req.path,
                    HexEncode(Sha256(AsBytes(req.body))));
    const std::string want = HexEncode(HmacSha256(AsBytes(apiKey), AsBytes(canonical)));
    if (!ConstantTimeEqual(AsBytes(want), AsBytes(signature))) return Failf("assinatura não confere");

    // Last on purpose: a request refused above does not use up its nonce.
    if (!rememberNonce(nonce)) return Failf("nonce repetido {}", nonce);
    return {};
}

bool NonceLog::Remember(const std::string& nonce, const Time& now) {
    std::lock_guard lock(mu_);
    // Twice the window, since a stamp may run ahead: one of 14:05 accepted at 14:00 stays valid
    // until 14:10.
    const Duration keep = 2 * kSignatureWindow;
    // Pruning scans the whole map, so it runs at most once per window rather than on each call.
    if (now.Sub(lastPrune_) > kSignatureWindow) {
        std::erase_if(seen_, [&](const auto& e) { return now.Sub(e.second) > keep; });
        lastPrune_ = now;
    }
    // A nonce already present keeps its first time, and emplace reports false.
    return seen_.emplace(nonce, now).second;
}

// Counts expired nonces too until a later Remember prunes them.
std::size_t NonceLog::Size() const {
    std::lock_guard lock(mu_);
    return seen_.size();
}

}  // namespace vorn::transport
