// The monitoring server's release metadata (GET /v1/agent/latest) as the agent's self-update reads it:
// the record, the version comparison and the signature's Base64. Input: the reply body (status 200).
#include <cstddef>
#include <cstdint>

#include "base/crypto.hpp"
#include "fake_http.hpp"
#include "update/passos.hpp"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FakeHttp http;
    http.Set(200, {}, std::string_view(reinterpret_cast<const char*>(data), size));
    auto latest = update::fetchLatest(Context::Background(), http, "http://127.0.0.1:1", "chave");
    if (!latest) return 0;
    (void)update::isNewer(latest->Version, "0.3.0");
    (void)update::isNewer("0.3.0", latest->Version);
    (void)Base64Decode(latest->Signature);
    return 0;
}
