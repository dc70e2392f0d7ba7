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

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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

// Linux builds only. One read of the journal files as ReadJournal makes it, and whether it went to the end of
// the journal (a read stopped by its size bound did not).
struct JournalRead {
    std::vector<EventEntry> entries;
    bool complete = false;
};
[[nodiscard]] Result<JournalRead> ReadJournalFiles(const Context& ctx, const std::string& directory,
                                                   const Time& since, long long max,
                                                   Duration limit = kJournalLimit);

// The folders sd-journal reads the machine's local journals from.
inline constexpr std::array<const char*, 2> kJournalFolders = {"/run/log/journal", "/var/log/journal"};

// Linux builds only. Whether anything changed in the journal's folders since Arm, told by inotify: the
// folders and the folders in them (one per machine or namespace) are watched for files created, deleted,
// renamed or written, and a folder that does not exist yet through the nearest folder above it, for its
// creation. journald announces every write to a journal file this way (it writes through a memory map,
// which inotify does not see, and then truncates the file to its own length, which it does). Whatever
// cannot be watched counts as changed.
class JournalWatch {
  public:
    explicit JournalWatch(std::vector<std::filesystem::path> folders);
    ~JournalWatch();
    JournalWatch(const JournalWatch&) = delete;
    JournalWatch& operator=(const JournalWatch&) = delete;

    // Watches the folders as they are now; what changed before is forgotten.
    void Arm();
    // True when nothing changed since Arm; false before the first Arm.
    [[nodiscard]] bool Quiet();

  private:
    bool watch(const std::filesystem::path& folder);
    bool add(const std::filesystem::path& folder, std::uint32_t mask, std::string name);

    std::vector<std::filesystem::path> folders_;
    int fd_ = -1;
    bool changed_ = true;
    // For each watch, the names in its folder whose creation counts ("" for any change at all).
    std::map<int, std::vector<std::string>> names_;
};

// Linux builds only. Journal reads through `read` that leave out the one read that cannot find anything:
// once a complete read from a checkpoint found no entry, the next call from the same checkpoint gets no
// entries without a read for as long as the journal's folders stay unchanged. An idle machine's journal
// then costs nothing between its writes, where a read loads libsystemd and opens every journal file.
class QuietJournal {
  public:
    using Reader = std::function<Result<JournalRead>(const Time& since, long long max)>;
    QuietJournal(std::vector<std::filesystem::path> folders, Reader read);

    // The same as `read` gives (its entries), one call at a time.
    [[nodiscard]] Result<std::vector<EventEntry>> Events(const Time& since, long long max);

  private:
    std::mutex mu_;
    JournalWatch watch_;
    Reader read_;
    std::optional<Time> emptyFrom_;  // the checkpoint of the last read when it was complete and empty
};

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
