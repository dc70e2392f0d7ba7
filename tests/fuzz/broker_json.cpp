// broker.json, where the bridge publishes its port and token for the desktop client. The agent writes it
// and every local user can read it. Input: one byte choosing the case, then the text.
//  - as text: the file read with the JSON reader and the lenient field readers the programs use;
//  - as a record: a port and a token taken from the input, written as the bridge writes them and read back,
//    which must give the same port and, for a token that is UTF-8, the same token.
// The desktop client's own reader of the file joins this target when it exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "broker/broker.hpp"

using namespace vorn;

namespace {

bool ValidUTF8(std::string_view s) {
    try {
        (void)Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::strict);
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        auto j = ParseJson(text);
        if (!j) return 0;
        (void)GetInt(*j, "porta");
        (void)GetString(*j, "token");
        return 0;
    }
    broker::Acesso a;
    std::uint64_t porta = 0;
    std::memcpy(&porta, text.data(), std::min(sizeof porta, text.size()));
    a.Porta = static_cast<std::int64_t>(porta);
    a.Token = std::string(text.substr(std::min(sizeof porta, text.size())));
    auto back = ParseJson(DumpCompact(broker::ToJson(a)));
    if (!back || GetInt(*back, "porta", -1) != a.Porta) std::abort();
    if (ValidUTF8(a.Token) && GetString(*back, "token") != a.Token) std::abort();
    return 0;
}
