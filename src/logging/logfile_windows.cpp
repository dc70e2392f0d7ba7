#include <windows.h>

#include <algorithm>

#include "base/winstr.hpp"
#include "logging/logfile.hpp"

namespace vorn::logging::detail {
namespace {

Error windowsError(const char* op, const fs::path& path, DWORD code) {
    return Errorf("{} {}: {}", op, PathToUTF8(path), WindowsErrorText(code));
}

HANDLE handleOf(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Result<LogFile::Opened> LogFile::Open(const fs::path& path) {
    // Append-only access makes every write land at the end of the file. Others may read the log while the
    // agent holds it, and may rename or delete it as at rotation.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(windowsError("open", path, GetLastError()));
    Opened opened{LogFile(reinterpret_cast<std::intptr_t>(h), path), 0};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return Fail(windowsError("stat", path, GetLastError()));  // closes the file
    opened.size = size.QuadPart;
    return opened;
}

std::size_t LogFile::Write(std::string_view data, std::optional<Error>& err) {
    std::size_t done = 0;
    while (done < data.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(handleOf(h_), data.data() + done, chunk, &n, nullptr)) {
            err = windowsError("write", path_, GetLastError());
            break;
        }
        if (n == 0) {
            err = windowsError("write", path_, ERROR_WRITE_FAULT);
            break;
        }
        done += n;
    }
    return done;
}

void LogFile::Close() noexcept {
    if (h_ != kClosed) CloseHandle(handleOf(std::exchange(h_, kClosed)));
}

}  // namespace vorn::logging::detail
