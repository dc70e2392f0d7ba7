// The monitoring loop's persisted state, state.json in the data directory: the creation time of the newest
// system error event already handed over for delivery, so a restarted agent asks only for newer events.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/time.hpp"

namespace vorn::svc {

inline constexpr const char* kStateFile = "state.json";

struct State {
    Time LastEventLogCheckpoint;  // last_eventlog_checkpoint
};

// The stored checkpoint, or the zero time when the file is missing or cannot be decoded.
[[nodiscard]] Time loadState(const std::filesystem::path& file);
// The same for the file's text.
[[nodiscard]] Time decodeState(std::string_view text);

// Replaces the file with the checkpoint, indented by two spaces, without a trailing line break. Errors are
// ignored: the next handed-over events save it again, and a lost save only means events are sent twice.
void saveState(const std::filesystem::path& file, const Time& checkpoint);

}  // namespace vorn::svc
