// The snapshot record: one collection of processor, memory and disk readings (plus the Windows error events
// and remote-access numbers sent with it). The monitoring loop delivers it to the server, the offline queue
// keeps it on disk, `collect` prints it and the last-snapshot file embeds its fields, so its JSON form is
// fixed here once: keys in declaration order, "disks" null when no disk reading was taken and [] when the
// reading found no volume, "event_logs", "vorndesk_id" and "anydesk_id" left out when empty, times as
// RFC 3339 with nanoseconds (trailing zeros dropped) and floats in Go's shortest form (see json_text.hpp).
// Decoding follows the same rules and, like the server's decoder, rejects a value of the wrong JSON type and
// ignores unknown keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_text.hpp"
#include "base/time.hpp"

namespace vorn::collector {

struct RAMStats {
    std::uint64_t totalMB = 0;  // installed physical memory, bytes >> 20
    std::uint64_t usedMB = 0;   // (total − available) >> 20
    double percent = 0;         // the operating system's own memory-load figure
};

struct DiskStats {
    std::string volume;  // "C:" on Windows, the mount point on Linux
    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;  // total − free
    std::uint64_t freeBytes = 0;  // all free bytes, not the caller's quota-limited share
    double percent = 0;           // used ÷ total × 100, unrounded
};

struct EventEntry {
    Time time;
    std::string channel;  // "System", "Application"
    std::string level;    // "Critical", "Error" or "Level<n>"
    std::int64_t eventID = 0;
    std::string source;
    std::string message;  // the event's data items joined by " | "
};

struct Snapshot {
    Time collectedAt;
    double cpuPercent = 0;
    RAMStats ram;
    std::optional<std::vector<DiskStats>> disks;  // nullopt: disks were not read this time
    std::vector<EventEntry> eventLogs;
    std::string vornDeskID;
    std::string anyDeskID;
};

// The JSON text; fails only for a float that is NaN or infinite ("json: unsupported value: NaN").
[[nodiscard]] Result<std::string> EncodeSnapshot(const Snapshot& s, JsonLayout layout);
[[nodiscard]] Result<Snapshot> DecodeSnapshot(std::string_view text);

// The pieces, for records that carry the same fields under the same keys (the last-snapshot file).
void WriteRAM(JsonText& w, const RAMStats& r);
void WriteDisks(JsonText& w, const std::optional<std::vector<DiskStats>>& disks);  // the value only
void WriteEvents(JsonText& w, const std::vector<EventEntry>& events);              // the value only

// Readers of one JSON value each. A missing key or null leaves the field at its zero value; any other
// value of the wrong type is an error naming the key.
[[nodiscard]] Result<void> ReadTime(const Json& obj, std::string_view key, Time& out);
[[nodiscard]] Result<void> ReadFloat(const Json& obj, std::string_view key, double& out);
[[nodiscard]] Result<void> ReadUint(const Json& obj, std::string_view key, std::uint64_t& out);
[[nodiscard]] Result<void> ReadString(const Json& obj, std::string_view key, std::string& out);
[[nodiscard]] Result<void> ReadBool(const Json& obj, std::string_view key, bool& out);
[[nodiscard]] Result<void> ReadRAM(const Json& obj, std::string_view key, RAMStats& out);
[[nodiscard]] Result<void> ReadDisks(const Json& obj, std::string_view key,
                                     std::optional<std::vector<DiskStats>>& out);
[[nodiscard]] Result<void> ReadEvents(const Json& obj, std::string_view key, std::vector<EventEntry>& out);

}  // namespace vorn::collector
