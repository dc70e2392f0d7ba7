// The Linux counterpart of the event-log reader: critical and error entries of the systemd journal, read
// through `journalctl --output=json` and mapped onto the same EventEntry records. Priorities 0 to 2
// (emergency, alert, critical) become level 1 "Critical" and priority 3 becomes level 2 "Error"; the kernel
// and system units give the channel "System", everything else (user units, sessions) "Application".
// The journal has no numeric event identifier, so EventID is 0.
//
// The program is a parameter so tests run a stub that prints fixture lines. The code is portable (it only
// runs a program and reads JSON) and is tested on both builds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::collector {

inline constexpr const char* kJournalctl = "/usr/bin/journalctl";
// journalctl reads every matching entry since the checkpoint before we can apply the limit, which takes a
// while on a large journal; past this it is killed and the call fails.
inline constexpr Duration kJournalLimit = std::chrono::seconds(30);

// Runs `journalctl` for entries of priority 0 to 3 since `since` and returns those created strictly after
// it, oldest first, at most `max` (0 or less: no limit). A machine without journal files gives no entries
// and no error.
[[nodiscard]] Result<std::vector<EventEntry>> JournalEvents(const Context& ctx, const std::string& journalctl,
                                                            const Time& since, long long max,
                                                            Duration limit = kJournalLimit);

// The arguments passed to journalctl.
[[nodiscard]] std::vector<std::string> journalArgs(const Time& since);

// Maps journalctl's JSON output (one object per line) into entries: lines that are not JSON objects, lack a
// time or carry a priority outside 0 to 3 are skipped; the rest are filtered, ordered and limited as above.
[[nodiscard]] std::vector<EventEntry> parseJournal(std::string_view jsonLines, const Time& since,
                                                   long long max);

}  // namespace vorn::collector
