// The page transport: the one way the client's page reaches the App object, the same for every window
// shell and for the browser tests. One loopback HTTP listener (127.0.0.1, a port the system picks) serves
// the page's files and its method calls: POST /app/<Método> with the arguments as a JSON array and the
// result as JSON, or a failed call's error text. A random 256-bit token drawn per run reaches the page in
// its address's fragment (never sent in a request) and comes back as "Authorization: Bearer <token>" on
// every call. The files need no token (the page loads before its script can read the fragment), but every
// request must name exactly the listening address in Host (no DNS rebinding) and may carry no Origin other
// than the page's own; a call also needs the token, a known method and arguments of the declared number and
// JSON types, all checked before its handler runs. Calls run concurrently on the server's bounded pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vorn::httpd {
class Server;
}

namespace vorn::client {

// The JSON type an argument must have. Integer takes a JSON number without a fraction or exponent; Number
// takes any JSON number.
enum class ArgType { String, Integer, Number, Boolean, Object, Array };

// One method the page may call.
struct Method {
    std::vector<ArgType> args;  // how many arguments, and of which type, in order
    // Runs on a worker with the checked argument array; an error becomes the rejection text of the call.
    std::function<Result<Json>(const Json& args)> run;
    // Set instead of `run` by a method whose answer is too large for the generic JSON writer (an attachment's
    // data: address): the answer already written as JSON text, sent as it is. The method answers for the
    // text being one valid JSON value.
    std::function<Result<std::string>(const Json& args)> runText{};
};
using MethodTable = std::map<std::string, Method, std::less<>>;

// One of the page's files, embedded in the program.
struct ServedFile {
    std::string contentType;
    std::string_view bytes;  // must outlive the transport (the program's embedded data does)
};
// By path from the page's root: "/index.html", "/assets/app.js". "/" serves "/index.html".
using ServedFiles = std::map<std::string, ServedFile, std::less<>>;

// The largest call body: the largest legitimate call is an upload of 16 MiB as Base64 inside a JSON array
// (about 22.4 MB), and a few bytes more must still reach the method so that it can refuse them in its own
// words.
inline constexpr std::size_t kCallBodyLimit = 24 * 1024 * 1024;

// The policy every page file is served with.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

struct PageTransportOptions {
    std::size_t workers = 8;  // calls that run at once
    std::size_t queue = 32;   // calls that wait for a worker; beyond them a call is refused (503)
};

class PageTransport {
  public:
    PageTransport(MethodTable methods, ServedFiles files, PageTransportOptions options = {});
    // Shutdown().
    ~PageTransport();
    PageTransport(const PageTransport&) = delete;
    PageTransport& operator=(const PageTransport&) = delete;

    // Draws the token, listens on 127.0.0.1 at a port the system picks and starts serving; returns at once.
    // Errors: "transporte: sortear token: %w", "transporte: escutar em 127.0.0.1: %w".
    [[nodiscard]] Result<void> Start();
    // The page's address with the token: "http://127.0.0.1:<port>/#token=<hex>". Empty before Start.
    [[nodiscard]] std::string Address() const;
    [[nodiscard]] std::uint16_t Port() const noexcept { return port_; }
    [[nodiscard]] const std::string& Token() const noexcept { return token_; }
    // Stops serving: calls in flight get a few seconds to finish. Idempotent.
    void Shutdown();

  private:
    const MethodTable methods_;
    const ServedFiles files_;
    const PageTransportOptions options_;
    std::string token_;
    std::uint16_t port_ = 0;
    std::unique_ptr<httpd::Server> server_;
};

}  // namespace vorn::client
