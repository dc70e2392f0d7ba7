// The last-snapshot file, `last-snapshot.json` in the agent's data directory. The agent rewrites it after
// every delivery attempt with the latest readings, the connection state and the customer company; the
// desktop client, which has no credential of its own, reads it to show the machine's figures. The file
// inherits the data folder's access list, so every user can read it and only the service can change it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::snapshot {

inline constexpr std::string_view kFileName = "last-snapshot.json";

// The file's record; keys in this order: collected_at, cpu_percent, ram, disks (null until the first disk
// reading), event_logs (left out when empty), last_sent_at, last_sent_ok, estado and empresa (both left out
// when empty).
struct Stored {
    Time collectedAt;
    double cpuPercent = 0;
    collector::RAMStats ram;
    std::optional<std::vector<collector::DiskStats>> disks;
    std::vector<collector::EventEntry> eventLogs;
    Time lastSentAt;          // when the agent last tried to deliver
    bool lastSentOK = false;  // whether the server accepted that attempt
    std::string estado;       // "conectado", "pendente", "recusado" or "sem_contato"
    std::string empresa;      // the customer company as the server last named it
};

// The file's text: indented by two spaces, no trailing line break. Fails only for a NaN or infinite float.
[[nodiscard]] Result<std::string> Encode(const Stored& s);
// Unknown keys are ignored; a value of the wrong type is an error.
[[nodiscard]] Result<Stored> Decode(std::string_view text);

// Agent: replaces the file (kFileName in the data directory). Nothing is reported: when the file cannot be
// written, the previous file (or none) stays, and the next delivery attempt tries again.
void WriteTo(const std::filesystem::path& file, const Stored& s);
// Client: the record, or nullopt when the file is missing, unreadable, not a valid record or has no
// collected_at; the client then shows that no data is available yet.
[[nodiscard]] std::optional<Stored> ReadFrom(const std::filesystem::path& file);

}  // namespace vorn::snapshot
