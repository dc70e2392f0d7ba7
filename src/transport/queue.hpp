// The offline queue: snapshots that could not be delivered wait here, one JSON file each, named by the
// time they were queued ("%020d.json" of the Unix time in nanoseconds), so the byte order of the names is
// their age order and the resend job sends the oldest first. Adding a snapshot drops the oldest files
// beyond the bound. Only the monitoring loop's thread uses it; the file system is its only state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/time.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::transport {

class Queue {
  public:
    using Clock = std::function<Time()>;

    // Every entry of the folder that is not a directory counts as an item, whatever its name.
    [[nodiscard]] Result<void> Enqueue(const collector::Snapshot& s);
    // Names of the queued files (no folder), in ascending byte order.
    [[nodiscard]] Result<std::vector<std::string>> Pending() const;
    // Reads one item; on failure `out` is reset to the empty snapshot.
    [[nodiscard]] Result<void> Load(const std::string& name, collector::Snapshot& out) const;
    // Deletes one item. A missing file is an error that Is() ErrNotExist.
    [[nodiscard]] Result<void> Remove(const std::string& name) const;

    [[nodiscard]] const fs::path& Dir() const noexcept { return dir_; }

  private:
    friend Result<Queue> NewQueue(std::int64_t maxItems);
    friend Result<Queue> NewQueueAt(fs::path dir, std::int64_t maxItems, Clock now);
    Queue(fs::path dir, std::int64_t maxItems, Clock now)
        : dir_(std::move(dir)), maxItems_(maxItems), now_(std::move(now)) {}
    [[nodiscard]] Result<void> trim() const;

    fs::path dir_;
    std::int64_t maxItems_;
    Clock now_;
};

// The queue in the data directory's "queue" folder, created (0700) when missing.
[[nodiscard]] Result<Queue> NewQueue(std::int64_t maxItems);
// A queue in another folder with its own clock, for tests and tools.
[[nodiscard]] Result<Queue> NewQueueAt(fs::path dir, std::int64_t maxItems, Queue::Clock now);

}  // namespace vorn::transport
