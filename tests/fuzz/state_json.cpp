// state.json, the monitoring loop's event checkpoint, as the agent reads it at start and writes it back.
// Input: the file. A checkpoint that was read is written and read again and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/json.hpp"
#include "collector/journal.hpp"
#include "svc/state.hpp"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Time t = svc::decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)collector::journalArgs(t);
    Json doc = Json::object();
    doc["last_eventlog_checkpoint"] = t.RFC3339Nano();
    if (!svc::decodeState(DumpIndented(doc)).Equal(t)) std::abort();
    return 0;
}
