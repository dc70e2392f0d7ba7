// The Linux counterpart of the event-log reader: critical and error entries of the systemd journal, mapped
// onto the same EventEntry records. The service reads the journal files in process through sd-journal
// (ReadJournal, Linux builds only: no program started every interval); the same mapping also reads
// `journalctl --output=json` (JournalEvents), which is portable and tested on both builds. Priorities 0 to 2
// (emergency, alert, critical) become level 1 "Critical" and priority 3 becomes level 2 "Error"; the kernel
// and system units give the channel "System", everything else (user units, sessions) "Application".
// The journal has no numeric event identifier, so EventID is 0.
//
// The program is a parameter so tests run a stub that prints fixture lines. The code is portable (it only
// runs a program and reads JSON) and is tested on both builds.
#pragma once

#include <optional>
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

// Linux builds only. Reads the journal files in process: those of `directory`, or the machine's local
// journals when it is empty, with the same selection, mapping, order and limit as JournalEvents. A machine
// without journal files gives no entries and no error; past `limit` (or when `ctx` ends) the read stops
// and the call fails.
[[nodiscard]] Result<std::vector<EventEntry>> ReadJournal(const Context& ctx, const std::string& directory,
                                                          const Time& since, long long max,
                                                          Duration limit = kJournalLimit);

// The fields of one journal entry that the mapping reads, as text; a missing field is empty.
struct JournalFields {
    std::string realtime;  // __REALTIME_TIMESTAMP, microseconds since the epoch in decimal
    std::string priority;  // PRIORITY
    std::string message;   // MESSAGE
    std::string syslogIdentifier;
    std::string comm;
    std::string transport;
    std::string systemdUnit;
    std::string systemdUserUnit;
    std::string systemdSlice;
};

// The entry for one journal entry, or nothing when it lacks a time or its priority is outside 0 to 3.
[[nodiscard]] std::optional<EventEntry> entryFromJournal(const JournalFields& fields);

// Oldest first (stable), then at most `max` (0 or less: no limit).
void orderJournal(std::vector<EventEntry>& entries, long long max);

// Bytes as UTF-8 text, each byte that does not start a valid sequence replaced by U+FFFD.
[[nodiscard]] std::string validUTF8(std::string_view bytes);

// The arguments passed to journalctl.
[[nodiscard]] std::vector<std::string> journalArgs(const Time& since);

// Maps journalctl's JSON output (one object per line) into entries: lines that are not JSON objects, lack a
// time or carry a priority outside 0 to 3 are skipped; the rest are filtered, ordered and limited as above.
[[nodiscard]] std::vector<EventEntry> parseJournal(std::string_view jsonLines, const Time& since,
                                                   long long max);

}  // namespace vorn::collector
