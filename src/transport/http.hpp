// One HTTP exchange: a request goes out, the reply comes back with its body read through a cap while it
// streams, so a misbehaving server can never make the agent hold more than the caller allows. The client
// sends exactly the caller's headers (plus Host and Content-Length), uses no proxy, speaks HTTP/1.1 only,
// verifies TLS 1.2+ against the system's roots, presents no client certificate, keeps no cookies and never
// follows redirects. Every exchange is bounded by the caller's context and by a whole-exchange limit.
// The backend is libcurl on Linux and WinHTTP on Windows; one client is safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn::transport {

struct HttpHeader {
    std::string name{};
    std::string value{};
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header called `name` (compared without regard to ASCII case), or nullopt.
[[nodiscard]] std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method{};   // sent as given: "GET", "POST"
    std::string url{};      // absolute http:// or https:// address; path and query are sent as written
    HttpHeaders headers{};  // sent in this order
    // No value: the request has no body at all. An empty string is a body of zero bytes.
    std::optional<std::string> body{};
};

// What happens to a reply body longer than the cap.
enum class OverCap {
    kTruncate,  // keep the first `max` bytes and stop reading; the exchange succeeds with `truncated` set
    kFail,      // the exchange fails with an error that Is() ErrBodyTooLarge
};

// Receives the reply body in order, piece by piece, never more than the cap in total. An error it returns
// ends the exchange and becomes the exchange's error.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// How much of the reply body to read, and where it goes.
struct BodyLimit {
    std::size_t max = 0;
    OverCap overCap = OverCap::kFail;
    // When set, the body goes to the sink instead of HttpResponse::body (for downloads to a file).
    BodySink sink{};
    // With a sink: when set, only a reply whose status it accepts gives its body to the sink; the body of any
    // other reply (a redirect, an error page) is not read at all, so it never reaches the file behind it.
    // It is asked before the first piece reaches the sink, with the reply's headers, so a sink that passes
    // the body on can pass its type and length on first.
    std::function<bool(int status, const HttpHeaders& headers)> sinkFor{};
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;          // of the final reply, in the order received
    std::string body;             // at most BodyLimit::max bytes; empty when a sink took the body
    std::uint64_t bodyBytes = 0;  // bytes kept, whether in `body` or given to the sink
    bool truncated = false;       // the body went on past the cap and was cut there (kTruncate only)

    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const {
        return FindHeader(headers, name);
    }
};

// The reply body was longer than the cap of a kFail read.
extern const Error ErrBodyTooLarge;

// Whole-exchange limit (connect, send, wait, read headers and body) of a request to the monitoring server.
inline constexpr Duration kExchangeLimit = std::chrono::seconds(20);

class HttpClient {
  public:
    virtual ~HttpClient() = default;

    // Sends `req` and reads its reply whatever the status. Fails on connection, TLS, protocol and sink
    // errors, on a body over a kFail cap, when `ctx` ends (the error then Is() the context's error) and when
    // `limit` passes (the error then Is() ErrDeadlineExceeded). Error texts start with the method and URL.
    [[nodiscard]] Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req, const BodyLimit& body,
                                          Duration limit = kExchangeLimit) const;

  protected:
    // The backend's exchange, given a context that already carries the whole-exchange limit. Ending it must
    // abort the exchange promptly (within about 100 ms), also while the server sends nothing, and return
    // exactly the context's error; Do() adds the method and URL to every error.
    [[nodiscard]] virtual Result<HttpResponse> exchange(const Context& ctx, const HttpRequest& req,
                                                        const BodyLimit& body) const = 0;
};

// The platform's client: libcurl on Linux, WinHTTP on Windows. Never fails: when the library cannot be set
// up, every exchange of the client fails with that error instead.
[[nodiscard]] std::unique_ptr<HttpClient> NewHttpClient();

struct HttpClientOptions {
    // Tests only: CA certificates (PEM text) trusted besides the system's roots, for a loopback TLS server
    // with a test CA of its own. WinHTTP trusts only the machine's store, so there a client given one fails
    // every exchange instead of quietly ignoring it.
    std::string extraRootsPem{};
};
[[nodiscard]] std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options);

}  // namespace vorn::transport
