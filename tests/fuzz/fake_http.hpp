// An HTTP client that answers every request with one canned reply, for fuzz targets that feed a reply to
// the code that reads it. The body goes through the caller's BodyLimit as the real clients treat it: cut at
// the cap (kTruncate) or refused (kFail), or handed to the sink in pieces when one is given.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "transport/http.hpp"

namespace vorn::fuzz {

class FakeHttp final : public transport::HttpClient {
  public:
    void Set(int status, transport::HttpHeaders headers, std::string_view body) {
        status_ = status;
        headers_ = std::move(headers);
        body_ = body;
    }

  protected:
    Result<transport::HttpResponse> exchange(const Context&, const transport::HttpRequest&,
                                             const transport::BodyLimit& limit) const override {
        transport::HttpResponse res{.status = status_, .headers = headers_, .body = {}};
        std::string_view body = body_;
        if (body.size() > limit.max) {
            if (limit.overCap == transport::OverCap::kFail) return Fail(transport::ErrBodyTooLarge);
            body = body.substr(0, limit.max);
            res.truncated = true;
        }
        res.bodyBytes = body.size();
        if (!limit.sink) {
            res.body = std::string(body);
            return res;
        }
        if (limit.sinkFor && !limit.sinkFor(status_, headers_)) {
            res.bodyBytes = 0;
            return res;
        }
        constexpr std::size_t kPiece = 4096;
        for (std::size_t at = 0; at < body.size(); at += kPiece) {
            if (auto r = limit.sink(body.substr(at, std::min(kPiece, body.size() - at))); !r) {
                return Fail(r.error());
            }
        }
        return res;
    }

  private:
    int status_ = 200;
    transport::HttpHeaders headers_;
    std::string_view body_;
};

// Splits the fuzzer's bytes: the first few choose what to do, the rest is the payload.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    // One byte as a choice in [0, n); 0 when the input has run out.
    [[nodiscard]] std::size_t Choice(std::size_t n) {
        if (rest_.empty()) return 0;
        const auto b = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return b % n;
    }
    [[nodiscard]] std::string_view Rest() const { return rest_; }

  private:
    std::string_view rest_;
};

}  // namespace vorn::fuzz
