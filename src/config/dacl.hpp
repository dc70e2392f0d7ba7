// Access lists of the agent's files, written as Windows security descriptors in SDDL. Every list is a
// protected DACL, so nothing is inherited from the parent folder. On Linux the same three lists map to
// owner root and a mode: data folder 0755, private file 0600, shared file 0644; any other SDDL text is
// refused there rather than guessed at.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"

namespace vorn::config {

// Full control to LocalSystem and Administrators, read and execute to Users, all inherited by children.
// The data directory and the update folder.
inline constexpr std::string_view kDataFolderSDDL =
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Full control to LocalSystem and Administrators only. credentials.dat; config.json holding a code.
inline constexpr std::string_view kPrivateFileSDDL = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// As the private list plus read and execute to Users. config.json without a code; broker.json.
inline constexpr std::string_view kSharedFileSDDL = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

// The private and shared lists for a file written with WriteFileAtomic, which creates it with the list.
inline constexpr FileAccess kPrivateFileAccess{kPrivateFileSDDL, 0600};
inline constexpr FileAccess kSharedFileAccess{kSharedFileSDDL, 0644};

// Sets the list described by `sddl` on the file or folder at `path` as a protected DACL, leaving owner,
// group and audit list as they are (on Linux: owner root and the list's mode). Errors, by step:
// "config: montar DACL: %w", "config: extrair DACL: %w", "config: aplicar permissões em %s: %w".
[[nodiscard]] Result<void> aplicarDACL(const fs::path& path, std::string_view sddl);

}  // namespace vorn::config
