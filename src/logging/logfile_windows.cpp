#include <windows.h>

#include <algorithm>

#include "base/winhandle.hpp"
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
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(handleOf(h_), &before)) {
        err = windowsError("stat", path_, GetLastError());
        return 0;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        const BOOL ok = WriteFile(handleOf(h_), data.data() + done, chunk, &n, nullptr);
        done += n;
        if (!ok) {
            err = windowsError("write", path_, GetLastError());
            break;
        }
        if (n == 0) {
            err = windowsError("write", path_, ERROR_WRITE_FAULT);
            break;
        }
    }
    if (done == 0 || done == data.size()) return done;
    // A full disk took part of the line and refused the rest. Cut that part off again, so the file never
    // holds a torn line that the next one would be glued to; when someone else has appended since, their
    // bytes stay and so do ours. Appending cannot shorten a file: a second handle on it with write access
    // can.
    LARGE_INTEGER after{};
    if (!GetFileSizeEx(handleOf(h_), &after) ||
        after.QuadPart != before.QuadPart + static_cast<LONGLONG>(done)) {
        return done;
    }
    const UniqueHandle writable(
        ReOpenFile(handleOf(h_), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile = before;
    if (!writable || !SetFileInformationByHandle(writable.get(), FileEndOfFileInfo, &eof, sizeof eof)) {
        return done;
    }
    return 0;
}

void LogFile::Close() noexcept {
    if (h_ != kClosed) CloseHandle(handleOf(std::exchange(h_, kClosed)));
}

}  // namespace vorn::logging::detail
