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

// Whether Save could store a credential in `at` now, asked before the server is asked for one, so a machine
// that cannot keep its credential does not create a new machine on the server at every attempt: the machine
// key seals and opens a probe, and the data directory takes and gives back a file of a credential's size.
// While no credentials.dat exists, an empty machine key file (what a crash between creating the key and
// writing it leaves) is replaced first, since nothing can depend on it. Errors as Save's.
[[nodiscard]] Result<void> ProbeSave(const config::Locations& at);

// Machine-scope protection of a blob; on Linux under the key in the file `machineKey`, created on first
// use, which the Windows build ignores (DPAPI keeps its own keys). Errors: "store: CryptProtectData: %w" /
// "store: CryptUnprotectData: %w".
[[nodiscard]] Result<Bytes> protect(std::span<const std::uint8_t> plain, const fs::path& machineKey);
[[nodiscard]] Result<Bytes> unprotect(std::span<const std::uint8_t> blob, const fs::path& machineKey);

// Linux: deletes the machine key file `machineKey` when it is empty, so the next use creates a fresh key.
// Only for a machine without a credential; the Windows build has nothing to repair.
[[nodiscard]] Result<void> replaceEmptyMachineKey(const fs::path& machineKey);

}  // namespace vorn::store
