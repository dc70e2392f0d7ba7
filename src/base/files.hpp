// File helpers. Paths are std::filesystem::path; text paths in this code base are UTF-8, converted with
// PathFromUTF8/PathToUTF8 so Windows gets the right wide names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn {

namespace fs = std::filesystem;

[[nodiscard]] fs::path PathFromUTF8(std::string_view utf8);
[[nodiscard]] std::string PathToUTF8(const fs::path& p);

// Reads a whole file. Errors carry the operating system's text.
[[nodiscard]] Result<std::string> ReadFile(const fs::path& p);
// Reads at most `max` bytes; fails when the file is larger.
[[nodiscard]] Result<std::string> ReadFileCapped(const fs::path& p, std::uintmax_t max);

// Who may open a file that WriteFileAtomic writes. It is set on the temporary file as that is created, so the
// file is never open to more than this, not even for a moment: on Windows a security descriptor in SDDL (a
// protected DACL keeps the folder's list out; empty: the list the folder hands down), on Linux the mode
// for the same list.
struct FileAccess {
    std::string_view sddl;
    unsigned mode = 0644;
};

// Whether WriteFileAtomic waits for the disk. kSynced: the new content and the rename are on the disk when
// it returns, so the file survives a power cut as written. kUnsynced: they reach the disk when the system
// writes them back; readers still see the old or the new content, never a part, but after a power cut
// the file may hold either, or nothing. For a file rewritten every few seconds whose readers cope with
// its absence, where waiting for the disk each time would cost more than the file is worth.
enum class Durability { kSynced, kUnsynced };

// Writes `data` to `target` atomically: a temporary file in `tempDir` (same volume as the target; by default
// the target's folder) is created with `access`, written, flushed to disk (as `durability` says) and
// renamed over the target, so readers see either the old or the new content, never a part. The temporary
// file is removed on failure.
[[nodiscard]] Result<void> WriteFileAtomic(const fs::path& target, std::string_view data,
                                           const fs::path& tempDir = {}, const FileAccess& access = {},
                                           Durability durability = Durability::kSynced);

// The file name a temporary file of WriteFileAtomic was to replace, when `name` (a file name without folder)
// is one: "." + the target's name + "." + 16 lowercase hexadecimal digits + ".tmp". A process that dies in
// the middle of the write leaves it behind; nullopt for every other name.
[[nodiscard]] std::optional<std::string> AtomicTempTarget(std::string_view name);

// Writes `data` in place (truncate and write), for files whose readers tolerate a partial read.
[[nodiscard]] Result<void> WriteFileInPlace(const fs::path& target, std::string_view data);

// A file or folder that does not exist ("arquivo inexistente"); errors of RemoveFile wrap it.
extern const Error ErrNotExist;
// Deletes one file. A missing file is an error that Is() ErrNotExist.
[[nodiscard]] Result<void> RemoveFile(const fs::path& p);

// Deletes the file at `p` only while it holds exactly `content`: for a file another process may have
// replaced since this one wrote it. Gives whether it deleted the file; a missing file is no error. On
// Windows the file read is the file deleted (one handle); on Linux the name is checked to lead to the file
// read right before it is unlinked. Errors: "remover %s: %s".
[[nodiscard]] Result<bool> RemoveFileIfHolds(const fs::path& p, std::string_view content);

// The text of an operating-system error code (errno on Linux, GetLastError on Windows).
[[nodiscard]] std::string SystemErrorText(int code);

}  // namespace vorn
