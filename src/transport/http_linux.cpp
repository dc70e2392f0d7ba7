// libcurl backend. Each exchange drives its easy handle through a multi handle with curl_multi_poll in short
// ticks, because only then does an ended context abort the exchange promptly: curl's progress callback runs
// about once a second on a silent connection. Caps are enforced in the write callback, which sees chunked
// bodies too (CURLOPT_MAXFILESIZE does not stop those).
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "transport/http.hpp"

namespace vorn::transport {
namespace {

// Poll tick: how late at most an ended context is noticed.
constexpr int kPollMillis = 50;
// Idle handle pairs kept for reuse; more concurrent exchanges than this simply make new ones.
constexpr std::size_t kPoolSize = 4;

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// A multi handle and its one easy handle. The multi handle holds the connection cache, so a pair taken back
// from the pool reuses the kept-alive connection of an earlier exchange to the same server.
struct Transfer {
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
};

// What the callbacks of one exchange fill in.
struct Reading {
    const BodyLimit* limit = nullptr;
    CURL* easy = nullptr;
    HttpResponse resp;
    bool overCap = false;
    std::optional<Error> sinkErr;
    // Whether this reply's body goes to the sink: decided from the status at its first piece. A reply the
    // sink does not take ends the transfer there (`skipped`), which counts as success.
    std::optional<bool> toSink;
    bool skipped = false;
};

bool keep(Reading& r, const char* data, std::size_t n) {
    if (n == 0) return true;
    if (r.limit->sink) {
        if (auto res = r.limit->sink(std::string_view(data, n)); !res) {
            r.sinkErr = res.error();
            return false;
        }
    } else {
        r.resp.body.append(data, n);
    }
    r.resp.bodyBytes += n;
    return true;
}

// Returning less than `n` makes curl abort the transfer with CURLE_WRITE_ERROR; exchange() then looks at
// the flags set here to tell a cap or a sink error from a real write error.
std::size_t onBody(char* data, std::size_t, std::size_t n, void* user) {
    auto& r = *static_cast<Reading*>(user);
    if (!r.toSink && r.limit->sink && r.limit->sinkFor) {
        // Only the final reply has a body here: curl follows no redirects and passes interim replies' lines
        // to the header callback alone.
        long status = 0;
        curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
        r.toSink = r.limit->sinkFor(static_cast<int>(status), r.resp.headers);
    }
    if (r.toSink == false) {
        r.skipped = true;
        return 0;
    }
    const std::size_t room = r.limit->max - static_cast<std::size_t>(r.resp.bodyBytes);
    if (n <= room) return keep(r, data, n) ? n : 0;
    if (r.limit->overCap == OverCap::kFail) {
        r.overCap = true;
        return 0;
    }
    if (keep(r, data, room)) r.resp.truncated = true;
    return 0;
}

std::size_t onHeader(char* data, std::size_t, std::size_t n, void* user) {
    auto& r = *static_cast<Reading*>(user);
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx reply came first; only the final reply's headers count.
        r.resp.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        r.resp.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1)))});
    }
    return n;
}

class CurlClient final : public HttpClient {
  public:
    explicit CurlClient(std::string extraRootsPem = {}) : extraRootsPem_(std::move(extraRootsPem)) {
        static std::once_flag once;
        static CURLcode initCode = CURLE_OK;
        std::call_once(once, [] { initCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (initCode != CURLE_OK) initErr_ = Errorf("iniciar libcurl: {}", curl_easy_strerror(initCode));
    }

  protected:
    Result<HttpResponse> exchange(const Context& ctx, const HttpRequest& req,
                                  const BodyLimit& limit) const override {
        if (initErr_) return Fail(*initErr_);
        auto t = take();
        if (!t) return Fail(t.error());
        CURL* e = t->easy.get();
        CURLM* m = t->multi.get();
        curl_easy_reset(e);

        std::array<char, CURL_ERROR_SIZE> errbuf{};
        Reading r;
        r.limit = &limit;
        r.easy = e;
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        if (auto res = configure(e, req, r, errbuf.data(), headers, extraRootsPem_); !res) {
            return Fail(res.error());
        }

        if (const CURLMcode mc = curl_multi_add_handle(m, e); mc != CURLM_OK) {
            return Failf("{}", curl_multi_strerror(mc));
        }
        std::optional<CURLcode> done;
        while (!done) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(m, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
                if (msg->msg == CURLMSG_DONE) done = msg->data.result;
            }
            if (done) break;
            if (mc == CURLM_OK && !ctx.Done()) mc = curl_multi_poll(m, nullptr, 0, kPollMillis, nullptr);
            if (mc != CURLM_OK || ctx.Done()) {
                // Removing the handle mid-transfer closes its connection, so nothing of this exchange is
                // left for the next one to trip over.
                curl_multi_remove_handle(m, e);
                if (auto err = ctx.Err()) return Fail(*err);
                return Failf("{}", curl_multi_strerror(mc));
            }
        }
        curl_multi_remove_handle(m, e);

        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        r.resp.status = static_cast<int>(status);
        const CURLcode code = *done;
        give(std::move(*t));

        if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && (r.resp.truncated || r.skipped))) {
            return std::move(r.resp);
        }
        if (code == CURLE_WRITE_ERROR && r.overCap) {
            return Fail(Error::Wrapping(ErrBodyTooLarge,
                                        fmt::format("corpo da resposta maior que {} bytes", limit.max)));
        }
        if (code == CURLE_WRITE_ERROR && r.sinkErr) return Fail(*r.sinkErr);
        if (errbuf[0] != '\0') return Failf("{}", std::string_view(errbuf.data()));
        return Failf("{}", curl_easy_strerror(code));
    }

  private:
    static Result<void> configure(CURL* e, const HttpRequest& req, Reading& r, char* errbuf,
                                  std::unique_ptr<curl_slist, SlistDeleter>& headers,
                                  const std::string& extraRootsPem) {
        CURLcode c = CURLE_OK;
        const auto set = [&c, e](CURLoption opt, auto value) {
            if (c == CURLE_OK) c = curl_easy_setopt(e, opt, value);
        };
        set(CURLOPT_ERRORBUFFER, errbuf);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_URL, req.url.c_str());
        // The path goes out as written: curl would otherwise resolve "." and ".." segments, and a signed
        // request would reach another path than the one its signature covers.
        set(CURLOPT_PATH_AS_IS, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // No proxy whatever the environment says: an empty proxy disables the proxy variables, and "*"
        // exempts every host from any proxy that would still apply.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_NOPROXY, "*");
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!extraRootsPem.empty()) {
            // The blob takes the place of the default bundle file; the system's certificate folder still
            // applies. curl copies the bytes.
            curl_blob roots{const_cast<char*>(extraRootsPem.data()), extraRootsPem.size(), CURL_BLOB_COPY};
            set(CURLOPT_CAINFO_BLOB, &roots);
        }
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_HEADERFUNCTION, &onHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&r));
        set(CURLOPT_WRITEFUNCTION, &onBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&r));

        if (req.body) {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
            set(CURLOPT_POSTFIELDS, req.body->data());
            if (req.method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
        } else if (req.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else {
            set(CURLOPT_HTTPGET, 1L);
            if (req.method != "GET") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
        }

        // Exactly the caller's headers: curl's own "Accept: */*", "Expect: 100-continue" and form
        // Content-Type are removed ("Name:" with nothing after the colon) unless the caller sets them.
        // curl sends no User-Agent unless told to.
        curl_slist* list = nullptr;
        const auto append = [&list](const std::string& line) {
            curl_slist* next = curl_slist_append(list, line.c_str());
            if (next != nullptr) list = next;
            return next != nullptr;
        };
        bool ok = true;
        for (const auto& h : req.headers) {
            // "Name;" is curl's way of sending a header whose value is empty.
            ok = ok && append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        }
        for (const char* name : {"Accept", "Expect", "Content-Type"}) {
            if (!FindHeader(req.headers, name)) ok = ok && append(std::string(name) + ":");
        }
        headers.reset(list);
        if (!ok) return Failf("montar cabeçalhos: sem memória");
        set(CURLOPT_HTTPHEADER, list);
        if (c != CURLE_OK) return Failf("configurar libcurl: {}", curl_easy_strerror(c));
        return {};
    }

    Result<Transfer> take() const {
        {
            std::lock_guard lock(mu_);
            if (!pool_.empty()) {
                Transfer t = std::move(pool_.back());
                pool_.pop_back();
                return t;
            }
        }
        Transfer t{std::unique_ptr<CURLM, MultiDeleter>(curl_multi_init()),
                   std::unique_ptr<CURL, EasyDeleter>(curl_easy_init())};
        if (!t.multi || !t.easy) return Failf("iniciar libcurl: sem memória");
        return t;
    }

    void give(Transfer t) const {
        // Drop the pointers into this exchange's stack (error buffer, header list, callback data).
        curl_easy_reset(t.easy.get());
        std::lock_guard lock(mu_);
        if (pool_.size() < kPoolSize) pool_.push_back(std::move(t));
    }

    std::string extraRootsPem_;
    std::optional<Error> initErr_;
    mutable std::mutex mu_;
    mutable std::vector<Transfer> pool_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient() {
    return std::make_unique<CurlClient>();
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
    return std::make_unique<CurlClient>(options.extraRootsPem);
}

}  // namespace vorn::transport
