// journalctl's JSON lines as the Linux event reader maps them to events, and those events as the snapshot
// that carries them is written for the server and the queue. Input: one byte choosing the checkpoint and
// the limit, then journalctl's output.
#include "collector/journal.hpp"

#include <cstddef>
#include <cstdint>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    if (all.empty()) return 0;
    const auto choice = static_cast<unsigned char>(all.front());
    const Time since = (choice & 1) != 0 ? Time::FromUnix(1'740'837'909, 500'000'000) : Time{};
    const long long max = choice >> 1;  // 0: no limit
    auto events = collector::parseJournal(all.substr(1), since, max);
    collector::Snapshot s;
    s.eventLogs = std::move(events);
    (void)collector::EncodeSnapshot(s, JsonLayout::Compact);
    return 0;
}
