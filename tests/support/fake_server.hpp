// A monitoring server stand-in for tests: an HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that
// records every request exactly as received and answers from handlers registered per method and path. It
// can delay a reply, close without one, send a body in chunks or leave a reply unfinished, and every wait
// ends when the server stops, so a test never waits on it. Routes can demand a valid request signature,
// checked from the raw request the way the real server checks it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/time.hpp"
#include "transport/signature_check.hpp"

namespace vorn::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method{};
    std::string target{};   // the request line's target as sent, query included
    FakeHeaders headers{};  // names as sent, in the order sent
    std::string body{};
    std::size_t connection = 0;  // which accepted connection carried it, counting from 1
    std::string authError{};     // why the signature check refused it; empty when it passed or was not asked

    // The first value of the header (name compared without regard to case), or nullopt.
    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
    [[nodiscard]] std::size_t HeaderCount(std::string_view name) const;
    // The target without its query and fragment, still percent-encoded.
    [[nodiscard]] std::string Path() const;
};

struct FakeReply {
    int status = 200;
    FakeHeaders
        headers{};  // a Content-Length given here replaces the true one (to declare more than is sent)
    std::string body{};
    Duration delay{};      // wait before answering; the wait ends when the server stops
    bool chunked = false;  // send the body with Transfer-Encoding: chunked, in pieces of chunkSize
    std::size_t chunkSize = 16 * 1024;
    bool hang =
        false;  // after the headers and body, send nothing more (no last chunk) until the server stops
    bool close = false;  // close the connection without answering
};

// Runs on the server's thread: it must answer at once (a slow reply is a FakeReply::delay, not a wait here).
using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// A machine's identity as the server knows it.
struct MachineKey {
    std::string machineId{};
    std::string apiKey{};
};

// How long a signed request's timestamp may lie before or after the server's clock.
inline constexpr Duration kSignatureWindow = transport::kSignatureWindow;

// The server's signature check: why `req` fails it for `key`, or an empty text when it passes. It needs the
// bearer key and the machine id, a timestamp within kSignatureWindow of `now`, a well-formed nonce not in
// `seenNonces`, and an HMAC-SHA-256 under the API key over the canonical string rebuilt from the request as
// received: timestamp, nonce, machine id, method in upper case, percent-decoded path without query, and the
// SHA-256 of the body, joined by line feeds. A passing request's nonce is added to `seenNonces`.
[[nodiscard]] std::string CheckSignature(const RecordedRequest& req, const MachineKey& key,
                                         std::set<std::string>& seenNonces, const Time& now);

class FakeServer {
  public:
    FakeServer();  // listening when constructed
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    [[nodiscard]] std::uint16_t Port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    [[nodiscard]] std::string BaseUrl() const;

    // Answers requests whose method and path (target without query, as sent) match. A path ending in "*"
    // matches every path that starts with the text before it. Later registrations of a route replace it.
    void Handle(const std::string& method, const std::string& path, FakeHandler handler);
    void Reply(const std::string& method, const std::string& path, FakeReply reply);
    // Answers requests that no route matches; without it they get 404.
    void HandleAny(FakeHandler handler);
    // The route (registered before or after) also demands a valid signature by `key`; a request failing
    // the check is answered 401 with the reason in the body and in RecordedRequest::authError.
    void RequireSignature(const std::string& method, const std::string& path, MachineKey key);

    [[nodiscard]] std::vector<RecordedRequest> Requests() const;
    // Blocks until `n` requests have been recorded or `ctx` ends; true when they were.
    bool WaitForRequests(std::size_t n, const Context& ctx) const;
    // Blocks until the writing of `n` replies has failed (their clients went away before taking them all)
    // or `ctx` ends; true when it has.
    bool WaitForBrokenReplies(std::size_t n, const Context& ctx) const;
    // Replies waiting out their FakeReply::delay are sent now.
    void SendDelayedRepliesNow();

    // Closes every connection, ends every delay and hang, and stops the thread. Idempotent.
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace vorn::test
