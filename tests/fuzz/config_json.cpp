// config.json as the agent and the desktop client read it: the record, the server address rules and the
// intervals the loop is timed by. Input: the file, byte-order mark and all. A record that was read and can
// be written is written and read again and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/config.hpp"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto cfg = config::Decode(text);
    if (!cfg) return 0;
    (void)config::conferirEsquema(cfg->ServerURL);
    (void)config::URLSegura(cfg->ServerURL);
    if (auto url = config::ParseURL(cfg->ServerURL)) (void)config::ehRedeInterna(url->Hostname());
    (void)config::NormalizarCodigo(cfg->EnrollToken);
    (void)cfg->MetricsInterval();
    (void)cfg->DiskInterval();
    (void)cfg->EventLogInterval();
    (void)cfg->UpdateCheckInterval();

    auto encoded = config::Encode(*cfg);
    if (!encoded) return 0;  // text that is not UTF-8 is refused on writing
    auto again = config::Decode(*encoded);
    if (!again || !(*again == *cfg)) std::abort();
    return 0;
}
