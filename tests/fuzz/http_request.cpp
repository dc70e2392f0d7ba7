// The loopback server's HTTP/1.1 request reading: Beast's request parser set up as a connection sets it up
// (header limit, no body limit until the route is known, then the route's), over an in-memory stream in
// place of the socket, for every request a kept-alive connection pipelines. What the server then reads of
// a request is read here the same way: the target split into path, query and fragment, the path and the
// query values decoded, the headers, and the bridge's token check. Input: one byte choosing how many bytes
// each read gives, then the bytes a client sends.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "broker/broker.hpp"
#include "httpd/server.hpp"
#include "httpd/server_impl.hpp"

using namespace vorn;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kReadSizes[] = {16 * 1024, 1, 2, 7, 64, 512, 4096};
constexpr int kMaxRequests = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    boost::asio::io_context ioc;
    beast::test::stream socket(ioc, beast::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    socket.read_size(kReadSizes[data[0] % std::size(kReadSizes)]);
    socket.close_remote();  // the input ends as a client going away does; without it a read past it blocks
    beast::flat_buffer buffer;

    for (int n = 0; n < kMaxRequests; ++n) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(httpd::kHeaderLimit));
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::error_code ec;
        http::read_header(socket, buffer, parser, ec);
        if (ec) return 0;  // 431, 400 or a client that went away: the connection ends

        const auto& h = parser.get();
        httpd::Request req;
        req.method = std::string(h.method_string());
        req.target = std::string(h.target());
        for (const auto& f : h)
            req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        const bool keepAlive = h.keep_alive();
        const bool hasBody = !parser.is_done();

        std::string_view target = req.target;
        if (target.empty() || target.front() != '/') return 0;
        target = target.substr(0, target.find('#'));
        const auto q = target.find('?');
        const std::string_view rawPath = target.substr(0, q);
        if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
        auto path = httpd::detail::percentDecode(rawPath, false);
        if (!path) return 0;
        req.path = std::move(*path);
        (void)httpd::QueryValue(req.query, "after");
        (void)httpd::QueryValue(req.query, "ticket");
        (void)req.Header("Expect");
        (void)req.Header("Content-Type");
        (void)broker::autorizado(req.headers, kToken);

        if (hasBody) {
            const std::size_t limit =
                rawPath.starts_with("/anexo") ? broker::kUploadLimit : broker::kJsonBodyLimit;
            if (auto len = parser.content_length(); len && *len > limit) return 0;
            parser.body_limit(limit);
            http::read(socket, buffer, parser, ec);
            if (ec) return 0;
            req.body = std::move(parser.get().body());
        }
        if (!keepAlive) return 0;
    }
    return 0;
}
