// The agent's data directory and its configuration file. This module owns where the agent keeps its files
// (the VornAgent folder under ProgramData, worked out once by the program's entry in locations.hpp and
// handed down from there), the once-per-process protection of that folder, and `config.json`: the
// monitoring server's address, the installation code for the first enrolment and the collection
// intervals. The agent uses all of it; the desktop client uses Dir, Path, Load, NormalizarCodigo and
// URLSegura to find the agent's files, show the configured server and check what a person types before
// provisioning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "config/address.hpp"
#include "config/dacl.hpp"
#include "config/locations.hpp"

namespace vorn::config {

// The contents of config.json. Intervals are stored as read; the accessors apply the defaults.
struct Config {
    std::string ServerURL{};    // server_url, required
    std::string EnrollToken{};  // enroll_token, omitted when empty; cleared after enrolment
    std::int64_t MetricsIntervalSeconds = 0;
    std::int64_t DiskIntervalSeconds = 0;
    std::int64_t EventLogIntervalSeconds = 0;
    std::int64_t UpdateCheckIntervalSeconds = 0;
    // resend_interval_seconds, written only when not 0: the tests' way to run the resend pass sooner than
    // once a minute. Files without it (every file provision writes) resend every 60 s.
    std::int64_t ResendIntervalSeconds = 0;

    // Each gives the stored number of seconds, or its default when that is 0 or negative.
    [[nodiscard]] Duration MetricsInterval() const;      // default 5 s
    [[nodiscard]] Duration DiskInterval() const;         // default 60 s
    [[nodiscard]] Duration EventLogInterval() const;     // default 20 s
    [[nodiscard]] Duration UpdateCheckInterval() const;  // default 3600 s
    [[nodiscard]] Duration ResendInterval() const;       // default 60 s

    friend bool operator==(const Config&, const Config&) = default;
};

// The 32 characters an installation code is made of: 2-9 and A-Z without I and O.
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t kCodeLength = 8;

// The data directory `dataDir` (Locations::dataDir), created with any missing parent, and returned. The
// first successful call for a given folder in this process also applies the data folder access list to it,
// ignoring a failure (Harden reports it). Concurrent first calls apply it once.
[[nodiscard]] Result<fs::path> Dir(const fs::path& dataDir);
// `name` (UTF-8) inside the data directory, which Dir creates first.
[[nodiscard]] Result<fs::path> Path(const fs::path& dataDir, std::string_view name);
// Applies the data folder access list to the directory again and, when credentials.dat exists, the private
// file access list to it, returning the first failure.
[[nodiscard]] Result<void> Harden(const fs::path& dataDir);

// Reads and checks config.json in the data directory; never fills in defaults or repairs the file.
[[nodiscard]] Result<Config> Load(const fs::path& dataDir);
// Replaces config.json and protects it: the private list while it holds an installation code, otherwise
// the shared list so the desktop client, running as the user, can read it.
[[nodiscard]] Result<void> Save(const fs::path& dataDir, const Config& cfg);

// The JSON text Save writes: two-space indentation, keys in declaration order, no trailing line break.
[[nodiscard]] Result<std::string> Encode(const Config& cfg);
// Decodes config.json text (after any byte-order mark). Unknown keys are ignored, missing or null keys
// leave zero values, a key of the wrong type is an error.
[[nodiscard]] Result<Config> Decode(std::string_view text);

// Trims, upper-cases and keeps only characters of kCodeAlphabet, in order. A code is valid when the result
// has kCodeLength characters.
[[nodiscard]] std::string NormalizarCodigo(std::string_view code);

}  // namespace vorn::config
