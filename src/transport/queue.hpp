// The offline queue: snapshots that could not be delivered wait here, one JSON file each, named by the
// time they were queued ("%020d.json" of the Unix time in nanoseconds), so the byte order of the names is
// their age order and the resend job sends the oldest first. Adding a snapshot drops the oldest files
// beyond the bound. A name is the wall time, but never less than one past the largest name the queue has
// seen (found in the folder when it was opened, or given since): a wall clock set back must not put a new
// snapshot before older ones, where the resend would take it out of order and the trim would drop it
// first. Only the monitoring loop's thread uses it; besides the files it keeps only that largest name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::transport {

class Queue {
  public:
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
    friend Result<Queue> NewQueueAt(fs::path dir, std::int64_t maxItems, Clock& clock);
    Queue(fs::path dir, std::int64_t maxItems, Clock& clock)
        : dir_(std::move(dir)), maxItems_(maxItems), clock_(&clock) {}
    [[nodiscard]] Result<void> trim() const;

    fs::path dir_;
    std::int64_t maxItems_;
    Clock* clock_;              // names the files by its wall time; outlives the queue
    std::int64_t largest_ = 0;  // the largest item name seen, as a number; the next name is above it
};

// The queue in the "queue" folder of the data directory `dataDir`, created (0700) when missing. The folder
// is read once, for the largest item name in it. An item whose writing a crash cut short left its temporary
// file beside the folder: a whole one becomes that item (the bound applied), any other is removed. Open the
// queue before anything of the process queues to that folder.
[[nodiscard]] Result<Queue> NewQueue(const fs::path& dataDir, std::int64_t maxItems, Clock& clock);
// A queue in another folder, for tests and tools.
[[nodiscard]] Result<Queue> NewQueueAt(fs::path dir, std::int64_t maxItems, Clock& clock);

}  // namespace vorn::transport
