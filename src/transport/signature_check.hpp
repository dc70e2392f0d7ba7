// The server's side of request signing: what the reference server and the test server refuse. A signed
// request carries the bearer API key and four X-Vorn- headers, each exactly once; its timestamp lies within
// kSignatureWindow of the server's clock; its nonce is fresh; and its signature is the HMAC-SHA-256 under the
// API key of the canonical string rebuilt here from the request as received. The canonical string is built
// again in this file rather than taken from the client's signing code, so that a fault in the signing cannot
// hide itself by being checked against itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace vorn::transport {

// How far a signed request's timestamp may lie before or after the server's clock.
inline constexpr Duration kSignatureWindow = std::chrono::minutes(5);

struct SignedRequest {
    std::string_view method;
    std::string_view path;  // percent-decoded, without query or fragment
    const std::vector<std::pair<std::string, std::string>>& headers;  // names in any case
    std::string_view body;
};

// The X-Vorn-Machine-Id header when the request carries it exactly once, so the server can look up the key
// before checking; empty otherwise.
[[nodiscard]] std::string SignedMachineId(const std::vector<std::pair<std::string, std::string>>& headers);

// Checks `req` as signed by the machine `machineId` with `apiKey` at a time near `now`. `rememberNonce` runs
// last, only for a request that passed every other check: it records the nonce and says whether it was
// fresh. The error text says why the request was refused, in words fit for the reply.
[[nodiscard]] Result<void> CheckSignature(const SignedRequest& req, std::string_view machineId,
                                          std::string_view apiKey, const Time& now,
                                          const std::function<bool(const std::string&)>& rememberNonce);

// The nonces seen within the last two signature windows. A nonce older than that cannot come back inside
// the timestamp window, so it is forgotten. Safe for concurrent use.
class NonceLog {
  public:
    // True when `nonce` was not seen before; it is remembered from now on.
    bool Remember(const std::string& nonce, const Time& now);
    [[nodiscard]] std::size_t Size() const;

  private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, Time> seen_;
    Time lastPrune_{};
};

}  // namespace vorn::transport
