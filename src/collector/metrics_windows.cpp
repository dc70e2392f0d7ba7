// Windows readings: GetSystemTimes, GlobalMemoryStatusEx and the logical drives.
#include <windows.h>

#include "base/winstr.hpp"
#include "collector/drives.hpp"

namespace vorn::collector {
namespace {

std::uint64_t u64(const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

Error lastError(std::string_view call) {
    return Errorf("{}: {}", call, WindowsErrorText(GetLastError()));
}

Result<CPUTimes> systemTimes() {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return Fail(lastError("GetSystemTimes"));
    // Kernel time includes the idle time.
    const std::uint64_t i = u64(idle), k = u64(kernel);
    return CPUTimes{.user = u64(user), .system = k > i ? k - i : 0, .idle = i};
}

// An empty floppy or card reader must fail quietly, not raise the system's "insert a disk" box. The mode
// is per thread, and each drive is asked on a worker of its own.
class SemCaixaDeErro {
  public:
    SemCaixaDeErro() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &antigo_); }
    ~SemCaixaDeErro() { SetThreadErrorMode(antigo_, nullptr); }
    SemCaixaDeErro(const SemCaixaDeErro&) = delete;
    SemCaixaDeErro& operator=(const SemCaixaDeErro&) = delete;

  private:
    DWORD antigo_ = 0;
};

// The drive APIs want the root directory with its trailing backslash ("C:\"); a bare "C:" means the
// current directory of that drive to some of them.
std::wstring root(char letter) {
    return {static_cast<wchar_t>(letter), L':', L'\\'};
}

class WindowsDrives final : public DriveSource {
  public:
    Result<std::string> Letters() override {
        const DWORD need = GetLogicalDriveStringsW(0, nullptr);
        if (need == 0) return Fail(lastError("GetLogicalDriveStringsW"));
        std::wstring buf(need + 1, L'\0');
        const DWORD got = GetLogicalDriveStringsW(static_cast<DWORD>(buf.size()), buf.data());
        if (got == 0 || got > buf.size()) return Fail(lastError("GetLogicalDriveStringsW"));
        // "C:\<NUL>D:\<NUL><NUL>": the first character of each entry is its letter.
        std::string letters;
        for (std::size_t i = 0; i < got && buf[i] != L'\0'; i += std::wcslen(buf.c_str() + i) + 1) {
            if (buf[i] >= L'A' && buf[i] <= L'Z') letters.push_back(static_cast<char>(buf[i]));
        }
        return letters;
    }

    DriveType Type(char letter) override {
        const SemCaixaDeErro semCaixa;
        switch (GetDriveTypeW(root(letter).c_str())) {
            case DRIVE_NO_ROOT_DIR:
                return DriveType::NoRootDir;
            case DRIVE_REMOVABLE:
                return DriveType::Removable;
            case DRIVE_FIXED:
                return DriveType::Fixed;
            case DRIVE_REMOTE:
                return DriveType::Remote;
            case DRIVE_CDROM:
                return DriveType::CDROM;
            case DRIVE_RAMDISK:
                return DriveType::RAMDisk;
            default:
                return DriveType::Unknown;
        }
    }

    Result<void> VolumeInformation(char letter) override {
        const SemCaixaDeErro semCaixa;
        wchar_t label[MAX_PATH + 1];
        wchar_t fsName[MAX_PATH + 1];
        DWORD serial = 0, maxComponent = 0, flags = 0;
        if (!GetVolumeInformationW(root(letter).c_str(), label, MAX_PATH + 1, &serial, &maxComponent, &flags,
                                   fsName, MAX_PATH + 1)) {
            return Fail(lastError("GetVolumeInformationW"));
        }
        return {};
    }

    Result<FreeSpace> Space(char letter) override {
        const SemCaixaDeErro semCaixa;
        ULARGE_INTEGER callerFree{}, total{}, totalFree{};
        if (!GetDiskFreeSpaceExW(root(letter).c_str(), &callerFree, &total, &totalFree)) {
            return Fail(lastError("GetDiskFreeSpaceExW"));
        }
        return FreeSpace{.totalBytes = total.QuadPart, .freeBytes = totalFree.QuadPart};
    }
};

}  // namespace

Result<double> CPUPercent(const Context& ctx) {
    return detail::SampleCPUPercent(ctx, systemTimes);
}

Result<RAMStats> RAM(const Context& /*ctx*/) {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    if (!GlobalMemoryStatusEx(&ms)) return Fail(Wrap(lastError("GlobalMemoryStatusEx"), "collector: ram: "));
    return detail::MakeRAMStats(ms.ullTotalPhys, ms.ullAvailPhys, static_cast<double>(ms.dwMemoryLoad));
}

Result<std::vector<DiskStats>> Disks(const Context& ctx) {
    // Once per process: it remembers the hung drive queries of this process's threads.
    static SondaDeVolumes sonda;
    return ListDrivesWithDeadline(ctx, std::make_shared<WindowsDrives>(), sonda);
}

}  // namespace vorn::collector
