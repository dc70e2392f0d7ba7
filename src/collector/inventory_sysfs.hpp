// The inventory's queries answered from the files of a Linux system: /sys/class/dmi/id, the SMBIOS table,
// /etc/os-release, /proc and /sys/block. Each WMI class the inventory asks for is mapped to what Linux knows
// of the same thing; properties that Linux does not have come back null, and the security centre's namespace
// does not exist here (the query fails, as on Windows server editions).
//
// Only plain file reading happens here, so the tests of every build run it on fixture trees; every path is a
// field of SysfsSources and the one system call (statvfs) comes in as a function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "collector/inventory_query.hpp"
#include "collector/procfs.hpp"

namespace vorn::collector {

struct SysfsSources {
    std::filesystem::path dmiID = "/sys/class/dmi/id";
    std::filesystem::path smbiosTable = "/sys/firmware/dmi/tables/DMI";
    // The first that can be read is used.
    std::vector<std::filesystem::path> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
    std::filesystem::path kernel = "/proc/sys/kernel";  // hostname, domainname, osrelease
    std::filesystem::path cpuinfo = "/proc/cpuinfo";
    std::filesystem::path cpus = "/sys/devices/system/cpu";  // cpuN/cpufreq/cpuinfo_max_freq
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path stat = "/proc/stat";  // btime
    std::filesystem::path mounts = "/proc/self/mounts";
    std::filesystem::path filesystems = "/proc/filesystems";
    std::filesystem::path labels = "/dev/disk/by-label";
    std::filesystem::path block = "/sys/block";
    std::string architecture;  // the machine name of uname, e.g. "x86_64"
    VolumeUsage usage;         // size and free space of a mount point
};

// Answers, in the default namespace:
//   Win32_ComputerSystem      Name, Domain (kernel), Manufacturer, Model (DMI), TotalPhysicalMemory
//                             (MemTotal); UserName null
//   Win32_BIOS                SerialNumber (DMI product_serial); fails when the machine has no DMI data
//   Win32_OperatingSystem     Caption (PRETTY_NAME), Version (VERSION_ID), BuildNumber (kernel release),
//                             OSArchitecture, LastBootUpTime (btime); InstallDate null
//   SoftwareLicensingProduct  no instances: there is no Windows licence
//   Win32_Processor           one instance per processor package, from /proc/cpuinfo and cpufreq
//   Win32_PhysicalMemoryArray one instance per SMBIOS type 16 record
//   Win32_PhysicalMemory      one instance per SMBIOS type 17 record that holds a module
//   Win32_LogicalDisk         the mounted block-device file systems (always local disks)
//   Win32_DiskDrive           the disks of /sys/block backed by a device, optical drives left out
// Other classes and namespaces fail. The WHERE conditions the inventory uses are already true of these
// answers and are not evaluated.
class SysfsQuerySource final : public QuerySource {
  public:
    explicit SysfsQuerySource(SysfsSources src) : src_(std::move(src)) {}
    [[nodiscard]] Result<std::vector<Row>> Run(const Query& q) override;

  private:
    SysfsSources src_;
};

// The values of an os-release file by key, with quotes and their escapes removed.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ParseOSRelease(std::string_view text);

// A Unix time as a WMI date-time in UTC, "20240115133000.000000+000".
[[nodiscard]] std::string FormatWMIDateTime(std::int64_t unixSeconds);

}  // namespace vorn::collector
