// The machine's credential on disk. credentials.dat holds the compact JSON of the credential sealed by the
// operating system's machine-scope data protection (DPAPI on Windows; on Linux AES-256-GCM under a machine
// key kept in a root-only file outside the data directory) and carries the private access list, so only the
// system account and administrators can read it.
#pragma once

#include <string>

#include "base/crypto.hpp"
#include "base/error.hpp"
#include "base/files.hpp"

namespace vorn::store {

// The machine's identity on the monitoring server. Stored exactly as received, even when empty.
struct Credential {
    std::string MachineID;  // machine_id
    std::string APIKey;     // api_key
};

// True when the data-directory path resolves and credentials.dat exists (any kind of file).
[[nodiscard]] bool Exists();
[[nodiscard]] Result<Credential> Load();
[[nodiscard]] Result<void> Save(const std::string& machineID, const std::string& apiKey);

// Whether Save could store a credential now, asked before the server is asked for one, so a machine that
// cannot keep its credential does not create a new machine on the server at every attempt: the machine key
// seals and opens a probe, and the data directory takes and gives back a file of a credential's size.
// While no credentials.dat exists, an empty machine key file (what a crash between creating the key and
// writing it leaves) is replaced first, since nothing can depend on it. Errors as Save's.
[[nodiscard]] Result<void> ProbeSave();

// Machine-scope protection of a blob. Errors: "store: CryptProtectData: %w" / "store: CryptUnprotectData:
// %w".
[[nodiscard]] Result<Bytes> protect(std::span<const std::uint8_t> plain);
[[nodiscard]] Result<Bytes> unprotect(std::span<const std::uint8_t> blob);

// Linux only: where the machine key lives (default /etc/VornAgent/machine.key, or the environment variable
// VORN_MACHINE_KEY when set at start-up). Tests point it at a
// temporary file; the Windows build ignores it, DPAPI keeps its own keys.
void SetMachineKeyPath(fs::path path);

// Linux: deletes the machine key file when it is empty, so the next use creates a fresh key. Only for a
// machine without a credential; the Windows build has nothing to repair.
[[nodiscard]] Result<void> replaceEmptyMachineKey();

}  // namespace vorn::store
