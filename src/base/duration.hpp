// Durations written as Go writes them: "1h30m", "300ms", "1.5h", "24h0m0s". The agent's command line takes
// such values and its usage text prints its defaults in that form, so both directions follow Go exactly.
#pragma once

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn {

// Accepts an optional sign, then one or more decimal numbers (with optional fraction) each followed by a
// unit: ns, us, µs, ms, s, m, h. "0" alone is valid. Errors read `time: invalid duration "x"` (Go's text).
[[nodiscard]] Result<Duration> ParseDuration(std::string_view text);
// Go's Duration.String(): "24h0m0s", "1.5s", "300ms", "0s".
[[nodiscard]] std::string FormatDuration(Duration d);

}  // namespace vorn
