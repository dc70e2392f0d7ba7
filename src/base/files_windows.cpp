#include <windows.h>
// windows.h first: the security header relies on its types.
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>

#include "base/files.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"

namespace vorn {

std::string SystemErrorText(int code) {
    return WindowsErrorText(static_cast<unsigned long>(code));
}

namespace {

std::string LastErrorText() {
    return WindowsErrorText(GetLastError());
}

Result<void> WriteAll(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return Fail(Error(LastErrorText()));
        data.remove_prefix(written);
    }
    return {};
}

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The temporary file until it has been renamed over the target: closed and deleted on any failure.
struct TempFile {
    fs::path path;
    UniqueHandle h;
    bool renamed = false;
    ~TempFile() {
        h.reset();
        if (!renamed && !path.empty()) DeleteFileW(path.c_str());
    }
};

// 16 lowercase hexadecimal digits: AtomicTempTarget recognises the temporary names by them.
std::wstring RandomSuffix() {
    std::random_device rd;
    return Widen(fmt::format("{:08x}{:08x}", rd(), rd()));
}

}  // namespace

namespace {

Result<std::string> Read(const fs::path& p, std::optional<std::uintmax_t> max) {
    // Delete sharing lets the agent replace or delete the file while it is being read here (the desktop
    // client reads what the service writes); without it the service's rename over the file would fail.
    const UniqueHandle h(CreateFileW(p.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return Failf("ler {}: {}", PathToUTF8(p), LastErrorText());
    std::string out;
    std::string chunk(64 * 1024, '\0');
    while (true) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr))
            return Failf("ler {}: {}", PathToUTF8(p), LastErrorText());
        if (n == 0) break;
        out.append(chunk.data(), n);
        if (max && out.size() > *max) return Failf("ler {}: arquivo maior que {} bytes", PathToUTF8(p), *max);
    }
    return out;
}

// A reader without delete sharing (an antivirus, another program) blocks the rename over the file it holds
// open; it lets go within moments, so the rename is tried again for about a second.
bool heldOpenByAnother(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}
constexpr DWORD kRenameRetryMs = 1000;

}  // namespace

Result<std::string> ReadFile(const fs::path& p) {
    return Read(p, std::nullopt);
}

Result<std::string> ReadFileCapped(const fs::path& p, std::uintmax_t max) {
    return Read(p, max);
}

Result<void> WriteFileAtomic(const fs::path& target, std::string_view data, const fs::path& tempDir,
                             const FileAccess& access, Durability durability) {
    const bool synced = durability == Durability::kSynced;
    const std::string where = PathToUTF8(target);
    fs::path dir = tempDir.empty() ? target.parent_path() : tempDir;
    if (dir.empty()) dir = L".";

    // The descriptor goes to CreateFileW, so the file has its list from the first instant; the rename keeps
    // it.
    SecurityDescriptor sd;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!access.sddl.empty()) {
        PSECURITY_DESCRIPTOR raw = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(access.sddl).c_str(), SDDL_REVISION_1,
                                                                  &raw, nullptr)) {
            return Failf("gravar {}: criar temporário: {}", where, LastErrorText());
        }
        sd.reset(raw);
        attributes.lpSecurityDescriptor = raw;
    }

    TempFile tmp;
    for (int attempt = 0; !tmp.h; ++attempt) {
        tmp.path = dir / (L"." + target.filename().native() + L"." + RandomSuffix() + L".tmp");
        tmp.h.reset(CreateFileW(tmp.path.c_str(), GENERIC_WRITE, 0, sd ? &attributes : nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD e = GetLastError();
        if (!tmp.h && (e != ERROR_FILE_EXISTS || attempt >= 8)) {
            tmp.path.clear();  // not ours: nothing to delete
            return Failf("gravar {}: criar temporário: {}", where, WindowsErrorText(e));
        }
    }
    if (auto w = WriteAll(tmp.h.get(), data); !w) return Failf("gravar {}: {}", where, w.error().Text());
    if (synced && !FlushFileBuffers(tmp.h.get()))
        return Failf("gravar {}: flush: {}", where, LastErrorText());
    if (!CloseHandle(tmp.h.release())) return Failf("gravar {}: {}", where, LastErrorText());
    for (DWORD waited = 0, pause = 10;; waited += pause, pause = std::min<DWORD>(pause * 2, 200)) {
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | (synced ? MOVEFILE_WRITE_THROUGH : 0);
        if (MoveFileExW(tmp.path.c_str(), target.c_str(), flags)) break;
        const DWORD e = GetLastError();
        if (!heldOpenByAnother(e) || waited >= kRenameRetryMs)
            return Failf("gravar {}: renomear: {}", where, WindowsErrorText(e));
        Sleep(pause);
    }
    tmp.renamed = true;
    return {};
}

Result<void> WriteFileInPlace(const fs::path& target, std::string_view data) {
    UniqueHandle h(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return Failf("gravar {}: {}", PathToUTF8(target), LastErrorText());
    if (auto w = WriteAll(h.get(), data); !w)
        return Failf("gravar {}: {}", PathToUTF8(target), w.error().Text());
    if (!CloseHandle(h.release())) return Failf("gravar {}: {}", PathToUTF8(target), LastErrorText());
    return {};
}

Result<bool> RemoveFileIfHolds(const fs::path& p, std::string_view content) {
    const auto failed = [&](DWORD code) -> Result<bool> {
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        return Failf("remover {}: {}", PathToUTF8(p), WindowsErrorText(code));
    };
    // One handle reads the file and deletes it, so a file renamed over the name in between is left alone.
    const UniqueHandle h(CreateFileW(p.c_str(), GENERIC_READ | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return failed(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size) || size.QuadPart != static_cast<LONGLONG>(content.size()))
        return false;
    std::string text(content.size(), '\0');
    for (std::size_t done = 0; done < text.size();) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1U << 30));
        DWORD n = 0;
        if (!::ReadFile(h.get(), text.data() + done, chunk, &n, nullptr) || n == 0) return false;
        done += n;
    }
    if (text != content) return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return failed(GetLastError());
    return true;
}

}  // namespace vorn
