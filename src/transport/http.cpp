#include "transport/http.hpp"

#include "base/duration.hpp"
#include "base/text.hpp"

namespace vorn::transport {

const Error ErrBodyTooLarge("corpo da resposta maior que o limite");

std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name) {
    const std::string want = ToLowerASCII(name);
    for (const auto& h : headers) {
        if (h.name.size() == want.size() && ToLowerASCII(h.name) == want) return h.value;
    }
    return std::nullopt;
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req, const BodyLimit& body,
                                    Duration limit) const {
    if (auto err = ctx.Err()) return Fail(Wrap(*err, "{} {}: ", req.method, req.url));
    const CancelScope scope = WithTimeout(ctx, limit);
    auto res = exchange(scope.Ctx(), req, body);
    if (res) return res;
    const Error& err = res.error();
    // A backend reports an ended context with the context's own error value. When the caller's context is
    // still live, it was the whole-exchange limit that ran out, and the text says so.
    if (err.SameAs(ErrCanceled) || err.SameAs(ErrDeadlineExceeded)) {
        if (auto parentErr = ctx.Err()) return Fail(Wrap(*parentErr, "{} {}: ", req.method, req.url));
        return Fail(Wrap(ErrDeadlineExceeded, "{} {}: limite de {} da troca esgotado: ", req.method, req.url,
                         FormatDuration(limit)));
    }
    return Fail(Wrap(err, "{} {}: ", req.method, req.url));
}

}  // namespace vorn::transport
