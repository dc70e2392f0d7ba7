// WinHTTP backend. The session runs in asynchronous mode: the calling thread starts each step (send, receive
// the headers, ask what part of the body has arrived, read it), then waits for its completion callback in
// ticks of 50 ms, checking the context between ticks. An ended context closes the request handle, which is
// WinHTTP's way to abort a pending operation. Closing from the caller's thread is safe only in this mode: a
// blocking call on a worker could still be about to use the handle value after it was closed and perhaps
// handed out again.
#include <fmt/format.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "base/winstr.hpp"
#include "transport/http.hpp"

namespace vorn::transport {
namespace {

constexpr auto kTick = std::chrono::milliseconds(50);
constexpr DWORD kReadSize = 64 * 1024;

struct InternetCloser {
    void operator()(HINTERNET h) const noexcept { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP's messages live in winhttp.dll, not in the system's message table.
std::string errorText(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0,
                                   reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf != nullptr) {
        text = std::string(TrimSpace(Narrow(std::wstring_view(buf, n))));
        LocalFree(buf);
    } else {
        text = WindowsErrorText(code);
    }
    return fmt::format("{} (erro {})", text, code);
}

Error lastError(std::string_view step) {
    return Errorf("{}: {}", step, errorText(GetLastError()));
}

// The state one exchange shares with WinHTTP's callback threads. WinHTTP may still write into `buffer` or
// read `body` after the caller has given up, so the callback holds its own reference and drops it only when
// the handle is finally closed (WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, the last callback of a handle).
struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;   // the step started last has completed
    DWORD error = 0;     // and failed with this code
    DWORD bytes = 0;     // bytes available or read
    DWORD tlsFlags = 0;  // details of a TLS failure, reported before the error itself
    std::string body;
    std::vector<char> buffer = std::vector<char>(kReadSize);

    void finish(DWORD err, DWORD n) {
        {
            std::lock_guard lock(mu);
            done = true;
            error = err;
            bytes = n;
        }
        cv.notify_all();
    }
};
using Holder = std::shared_ptr<Pending>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* holder = reinterpret_cast<Holder*>(context);
    if (holder == nullptr) return;
    Pending& p = **holder;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            p.finish(0, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            p.finish(0, info != nullptr ? *static_cast<const DWORD*>(info) : 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            p.finish(0, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            p.finish(
                result != nullptr && result->dwError != 0 ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR,
                0);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) {
                std::lock_guard lock(p.mu);
                p.tlsFlags = *static_cast<const DWORD*>(info);
            }
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
            // Takes back the reference handed over in exchange(); nothing touches `p` after this.
            const std::unique_ptr<Holder> owned(holder);
            break;
        }
        default:
            break;
    }
}

class WinHttpClient final : public HttpClient {
  public:
    explicit WinHttpClient(bool extraRoots = false) {
        if (extraRoots) {
            initErr_ = Errorf("WinHTTP não aceita raízes de TLS extras: só o repositório da máquina vale");
            return;
        }
        // A null agent sends no User-Agent at all (an empty one would send an empty header).
        session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_) {
            initErr_ = lastError("WinHttpOpen");
            return;
        }
        HINTERNET s = session_.get();
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
            // Systems before TLS 1.3 support refuse the flag; TLS 1.2 remains the minimum either way.
            protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
            if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
                initErr_ = lastError("WINHTTP_OPTION_SECURE_PROTOCOLS");
                return;
            }
        }
        DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
            initErr_ = lastError("WINHTTP_OPTION_REDIRECT_POLICY");
            return;
        }
        // No per-phase time-outs of WinHTTP's own (its receive default is 30 s): the caller's context and the
        // whole-exchange limit bound every exchange, so a 900 s download is not cut by a quiet stretch.
        if (!WinHttpSetTimeouts(s, 0, 0, 0, 0)) initErr_ = lastError("WinHttpSetTimeouts");
    }

  protected:
    Result<HttpResponse> exchange(const Context& ctx, const HttpRequest& req,
                                  const BodyLimit& limit) const override {
        if (initErr_) return Fail(*initErr_);

        std::wstring url = Widen(req.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            return Fail(lastError("endereço inválido"));
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return Failf("endereço inválido: esquema não suportado");
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
        object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        object = object.substr(0, object.find(L'#'));  // a fragment never goes on the wire
        if (object.empty()) object = L"/";

        const Internet connect(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
        if (!connect) return Fail(lastError("WinHttpConnect"));
        // Escaping disabled: path and query go out exactly as the caller wrote them. A null version is
        // HTTP/1.1 and null accept types send no Accept header.
        const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                            (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
        const Internet request(WinHttpOpenRequest(connect.get(), Widen(req.method).c_str(), object.c_str(),
                                                  nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  flags));
        if (!request) return Fail(lastError("WinHttpOpenRequest"));
        HINTERNET h = request.get();

        auto pending = std::make_shared<Pending>();
        if (req.body) pending->body = *req.body;
        if (WinHttpSetStatusCallback(h, &onStatus,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            return Fail(lastError("WinHttpSetStatusCallback"));
        }
        // From here on the callback owns one reference, released when the request handle closes.
        auto holder = std::make_unique<Holder>(pending);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder.get());
        if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            return Fail(lastError("WINHTTP_OPTION_CONTEXT_VALUE"));
        }
        static_cast<void>(holder.release());

        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        if (auto res = configure(h, req, secure); !res) return Fail(res.error());

        Pending& p = *pending;
        const auto body = req.body ? static_cast<DWORD>(p.body.size()) : 0;
        if (auto res = step(p, ctx, "enviar",
                            [&] {
                                return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                          req.body ? p.body.data() : WINHTTP_NO_REQUEST_DATA,
                                                          body, body, context);
                            });
            !res) {
            return Fail(res.error());
        }
        if (auto res = step(p, ctx, "receber resposta", [&] { return WinHttpReceiveResponse(h, nullptr); });
            !res) {
            return Fail(res.error());
        }

        HttpResponse resp;
        if (auto res = readHeaders(h, resp); !res) return Fail(res.error());
        // A reply the sink does not take is left unread; closing the request drops its connection.
        if (limit.sink && limit.sinkFor && !limit.sinkFor(resp.status, resp.headers)) return resp;
        while (true) {
            // Ask what has arrived, then read no more than that, and no more than one byte past the cap
            // (enough to know the body is longer). A read of more than has arrived waits for the rest, and
            // Wine's does so on the calling thread, out of reach of the context; it even goes on to wait for
            // the next chunk's header when a read ends exactly at the end of a chunk.
            auto ready = step(p, ctx, "ler corpo", [&] { return WinHttpQueryDataAvailable(h, nullptr); });
            if (!ready) return Fail(ready.error());
            if (*ready == 0) break;
            const std::size_t room = limit.max - static_cast<std::size_t>(resp.bodyBytes);
            const DWORD want = room < *ready ? static_cast<DWORD>(room + 1) : std::min(*ready, kReadSize);
            auto n =
                step(p, ctx, "ler corpo", [&] { return WinHttpReadData(h, p.buffer.data(), want, nullptr); });
            if (!n) return Fail(n.error());
            if (*n == 0) break;
            std::size_t take = *n;
            if (take > room) {
                if (limit.overCap == OverCap::kFail) {
                    return Fail(Error::Wrapping(
                        ErrBodyTooLarge, fmt::format("corpo da resposta maior que {} bytes", limit.max)));
                }
                take = room;
                resp.truncated = true;
            }
            if (auto res = keep(resp, limit, std::string_view(p.buffer.data(), take)); !res) {
                return Fail(res.error());
            }
            // Stopping here closes the request with the rest unread; WinHTTP drops that connection.
            if (resp.truncated) break;
        }
        return resp;
    }

  private:
    static Result<void> configure(HINTERNET h, const HttpRequest& req, bool secure) {
        // No client certificate, even when the server asks for one. WinHTTP accepts this option on TLS
        // requests only (ERROR_WINHTTP_INCORRECT_HANDLE_STATE otherwise).
        if (secure &&
            !WinHttpSetOption(h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0)) {
            return Fail(lastError("WINHTTP_OPTION_CLIENT_CERT_CONTEXT"));
        }
        // No cookie store and no automatic authentication: a reply's Set-Cookie or 401 challenge must not
        // change what the next request sends.
        DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off)) {
            return Fail(lastError("WINHTTP_OPTION_DISABLE_FEATURE"));
        }
        for (const auto& hd : req.headers) {
            const std::wstring line = Widen(hd.name + ": " + hd.value);
            if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD)) {
                return Fail(lastError(fmt::format("cabeçalho {}", hd.name)));
            }
        }
        return {};
    }

    // Starts one asynchronous operation and waits for its completion. Gives the byte count of a query or
    // read.
    template <typename Start>
    static Result<DWORD> step(Pending& p, const Context& ctx, std::string_view what, Start start) {
        {
            std::lock_guard lock(p.mu);
            p.done = false;
        }
        // The callback may run inside the call itself, so no lock is held across it.
        if (!start()) return Fail(lastError(what));
        std::unique_lock lock(p.mu);
        while (!p.done) {
            if (auto err = ctx.Err()) return Fail(*err);
            p.cv.wait_for(lock, kTick);
        }
        if (p.error == 0) return p.bytes;
        if (p.error == ERROR_WINHTTP_SECURE_FAILURE && p.tlsFlags != 0) {
            return Failf("{}: {}: falha de TLS 0x{:08x}", what, errorText(p.error), p.tlsFlags);
        }
        return Failf("{}: {}", what, errorText(p.error));
    }

    static Result<void> keep(HttpResponse& resp, const BodyLimit& limit, std::string_view piece) {
        if (piece.empty()) return {};
        if (limit.sink) {
            if (auto res = limit.sink(piece); !res) return res;
        } else {
            resp.body.append(piece);
        }
        resp.bodyBytes += piece.size();
        return {};
    }

    static Result<void> readHeaders(HINTERNET h, HttpResponse& resp) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return Fail(lastError("ler status"));
        }
        resp.status = static_cast<int>(status);
        size = 0;
        WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Fail(lastError("ler cabeçalhos"));
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                 &size, WINHTTP_NO_HEADER_INDEX)) {
            return Fail(lastError("ler cabeçalhos"));
        }
        raw.resize(size / sizeof(wchar_t));
        // The first line is the status line; the rest are "Name: value" lines.
        bool first = true;
        for (const auto& line : Split(Narrow(raw), '\n')) {
            const std::string_view l = TrimSpace(line);
            if (first || l.empty()) {
                first = false;
                continue;
            }
            const auto colon = l.find(':');
            if (colon == std::string_view::npos) continue;
            resp.headers.push_back(
                {std::string(l.substr(0, colon)), std::string(TrimSpace(l.substr(colon + 1)))});
        }
        return {};
    }

    Internet session_;
    std::optional<Error> initErr_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient() {
    return std::make_unique<WinHttpClient>();
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
    return std::make_unique<WinHttpClient>(!options.extraRootsPem.empty());
}

}  // namespace vorn::transport
