// The machine's credential on disk. credentials.dat holds the compact JSON of the credential sealed by the
// operating system's machine-scope data protection (DPAPI on Windows; on Linux AES-256-GCM under a machine
// key kept in a root-only file outside the data directory) and carries the private access list, so only the
// system account and administrators can read it.
#pragma once

#include <string>

#include "base/crypto.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "config/locations.hpp"

namespace vorn::store {

// The machine's identity on the monitoring server. Stored exactly as received, even when empty.
struct Credential {
    std::string MachineID;  // machine_id
    std::string APIKey;     // api_key
};

// True when the data directory can be had and credentials.dat exists in it (any kind of file).
[[nodiscard]] bool Exists(const fs::path& dataDir);
// credentials.dat in `at.dataDir`, sealed under the machine key at `at.machineKey` (Linux).
[[nodiscard]] Result<Credential> Load(const config::Locations& at);
[[nodiscard]] Result<void> Save(const config::Locations& at, const std::string& machineID,
                                const std::string& apiKey);

// Machine-scope protection of a blob; on Linux under the key in the file `machineKey`, created on first
// use, which the Windows build ignores (DPAPI keeps its own keys). Errors: "store: CryptProtectData: %w" /
// "store: CryptUnprotectData: %w".
[[nodiscard]] Result<Bytes> protect(std::span<const std::uint8_t> plain, const fs::path& machineKey);
[[nodiscard]] Result<Bytes> unprotect(std::span<const std::uint8_t> blob, const fs::path& machineKey);

}  // namespace vorn::store
