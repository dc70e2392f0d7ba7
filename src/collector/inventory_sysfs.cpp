/*
 * Answers WMI-style queries on Linux by turning kernel and firmware text into rows with WMI
 * property names. Run checks the namespace, looks the class up in a table and hands the configured
 * paths to one answer function, which reads its files anew for that query, so no result is cached
 * between queries. Small helpers do the shared work: attribute and forEachLine read text, parseU64
 * checks numbers, and textValue and number turn absent data into null. A source that a class
 * cannot do without makes the query fail; a missing detail becomes a null property or takes a
 * fallback.
 */
#include "collector/inventory_sysfs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "collector/smbios.hpp"

namespace vorn::collector {
namespace {

namespace fs = std::filesystem;

// sysfs and procfs attributes are a few bytes; the cap only guards against reading a wrong file whole.
constexpr std::uintmax_t kAttributeCap = 1 << 20;
// SMBIOS 2.x tables end below 64 KiB; 3.x ones may be longer but are a few KiB in practice.
constexpr std::uintmax_t kTableCap = 16 << 20;

// Keeps two cases apart: nullopt when the file could not be read, and an empty string when it was
// read but holds nothing but white space. The trim also drops the newline that ends sysfs values,
// without which comparisons such as the one with "(none)" would fail.
std::optional<std::string> attribute(const fs::path& p) {
    auto text = ReadFileCapped(p, kAttributeCap);
    if (!text) return std::nullopt;
    return std::string(TrimSpace(*text));
}

// Unreadable and empty both become null here, so a row never carries an empty string made by this
// helper.
Value textValue(const std::optional<std::string>& v) {
    if (!v || v->empty()) return {};
    return *v;
}

// The whole text must be decimal digits: "", "-1", "12 kB" and a number above 64 bits all give
// nullopt. Callers therefore trim and strip units first.
std::optional<std::uint64_t> parseU64(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A missing number becomes null and not 0, while a real 0 stays a number.
Value number(std::optional<std::uint64_t> v) {
    if (!v) return {};
    return *v;
}

// Calls f with one line at a time, without its newline. "a\n\nb\n" gives "a", "" and "b": the
// blank line is passed on, but the final newline adds no extra line. The views point into text, so
// f must copy what it wants to keep. There is no way to stop early, which is why callers test
// whether they already have their answer.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// "MemTotal:  16318480 kB" in bytes.
std::optional<std::uint64_t> memTotal(const fs::path& meminfo) {
    auto text = ReadFileCapped(meminfo, kAttributeCap);
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> out;
    // For the line "MemTotal:  16318480 kB" the view shrinks to "16318480", and 16318480 * 1024
    // gives 16710123520 bytes. A value without the kB suffix is taken as bytes already.
    forEachLine(*text, [&](std::string_view line) {
        if (out || !line.starts_with("MemTotal:")) return;
        std::string_view v = TrimSpace(line.substr(9));
        const bool kB = v.ends_with("kB");
        if (kB) v = TrimSpace(v.substr(0, v.size() - 2));
        if (auto n = parseU64(v)) out = kB ? *n * 1024 : *n;
    });
    return out;
}

// The "btime" line holds the boot moment in seconds since 1970 UTC. The space in the prefix is
// part of the match, so a longer key that starts the same way is not taken.
std::optional<std::int64_t> bootTime(const fs::path& stat) {
    auto text = ReadFileCapped(stat, kAttributeCap);
    if (!text) return std::nullopt;
    std::optional<std::int64_t> out;
    forEachLine(*text, [&](std::string_view line) {
        if (out || !line.starts_with("btime ")) return;
        if (auto n = parseU64(TrimSpace(line.substr(6)))) out = static_cast<std::int64_t>(*n);
    });
    return out;
}

// The first pair with the key wins, and a missing key looks the same as an empty value. The result
// points into kv, so kv must outlive it; callers copy it into a string.
std::string_view lookup(const std::vector<std::pair<std::string, std::string>>& kv, std::string_view key) {
    for (const auto& [k, v] : kv) {
        if (k == key) return v;
    }
    return {};
}

// Always succeeds with one row, since each file that cannot be read just leaves its property null.
Result<std::vector<Row>> computerSystem(const SysfsSources& s) {
    Row r;
    r["Name"] = textValue(attribute(s.kernel / "hostname"));
    // The kernel's NIS domain name, "(none)" when unset; it is what Linux has in place of a Windows domain.
    auto domain = attribute(s.kernel / "domainname");
    r["Domain"] = domain == "(none)" ? Value{} : textValue(domain);
    r["Manufacturer"] = textValue(attribute(s.dmiID / "sys_vendor"));
    r["Model"] = textValue(attribute(s.dmiID / "product_name"));
    r["UserName"] = Value{};
    r["TotalPhysicalMemory"] = number(memTotal(s.meminfo));
    return std::vector<Row>{std::move(r)};
}

Result<std::vector<Row>> bios(const SysfsSources& s) {
    std::error_code ec;
    // Without the DMI directory the query fails, so the caller can tell a machine with no firmware
    // data from one whose serial is merely unreadable. The error_code overload makes a missing
    // path return false instead of throwing.
    if (!fs::is_directory(s.dmiID, ec)) {
        return Failf("sem dados DMI do firmware em {}", PathToUTF8(s.dmiID));
    }
    // product_serial is the system serial number of SMBIOS type 1, the one Windows reports for the BIOS.
    Row r;
    // The kernel normally lets just root read this file; for other users the serial is null and
    // the query still succeeds.
    r["SerialNumber"] = textValue(attribute(s.dmiID / "product_serial"));
    return std::vector<Row>{std::move(r)};
}

Result<std::vector<Row>> operatingSystem(const SysfsSources& s) {
    std::vector<std::pair<std::string, std::string>> release;
    // The first file that can be read decides, even if it lacks the keys wanted; later candidates
    // are not merged in.
    for (const auto& p : s.osRelease) {
        if (auto t = ReadFileCapped(p, kAttributeCap)) {
            release = ParseOSRelease(*t);
            break;
        }
    }
    std::string caption(lookup(release, "PRETTY_NAME"));
    if (caption.empty()) caption = lookup(release, "NAME");
    Row r;
    r["Caption"] = textValue(caption);
    r["Version"] = textValue(std::string(lookup(release, "VERSION_ID")));
    r["BuildNumber"] = textValue(attribute(s.kernel / "osrelease"));
    r["OSArchitecture"] = textValue(s.architecture);
    r["InstallDate"] = Value{};
    const auto boot = bootTime(s.stat);
    // Boot time leaves as WMI date text, the same form Windows gives, so a reader of the row needs
    // one parser for both systems.
    r["LastBootUpTime"] = boot ? Value{FormatWMIDateTime(*boot)} : Value{};
    return std::vector<Row>{std::move(r)};
}

// One /proc/cpuinfo block per logical processor, as "key: value" pairs.
using CPUBlock = std::map<std::string, std::string, std::less<>>;

// The list starts with one empty block, so back() is valid from the first line. A blank line opens
// a new block only if the current one has content, so repeated blank lines add nothing, and an
// empty block left at the end is dropped. Lines are split at the first colon, which leaves later
// colons in the value; the first of two equal keys is kept.
std::vector<CPUBlock> cpuBlocks(std::string_view text) {
    std::vector<CPUBlock> blocks(1);
    forEachLine(text, [&](std::string_view line) {
        if (TrimSpace(line).empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        blocks.back().emplace(std::string(TrimSpace(line.substr(0, colon))),
                              std::string(TrimSpace(line.substr(colon + 1))));
    });
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

std::string_view get(const CPUBlock& b, std::string_view key) {
    auto it = b.find(key);
    return it == b.end() ? std::string_view() : std::string_view(it->second);
}

Result<std::vector<Row>> processors(const SysfsSources& s) {
    // The cap is 16 times the usual one because this text grows with the number of logical
    // processors.
    auto text = ReadFileCapped(s.cpuinfo, kAttributeCap * 16);
    if (!text) return Fail(text.error());
    // Logical processors grouped by package ("physical id"; one package when the field is missing), in
    // order of first appearance, as Windows lists one instance per socket.
    std::vector<std::string> order;
    // The pointers refer to elements of blocks, which is const and declared in the same scope, so
    // they stay valid through the loops below. Making blocks grow after this point would break
    // them.
    std::map<std::string, std::vector<const CPUBlock*>, std::less<>> packages;
    const auto blocks = cpuBlocks(*text);
    for (const auto& b : blocks) {
        // Some systems print a block of general hardware lines that describes no logical
        // processor; counting it would add a false thread.
        if (!b.contains("processor")) continue;
        std::string id(get(b, "physical id"));
        // This test must come before packages[id], which inserts the key and would make the
        // package look already seen.
        if (!packages.contains(id)) order.push_back(id);
        packages[id].push_back(&b);
    }
    std::vector<Row> rows;
    for (const auto& id : order) {
        const auto& members = packages[id];
        const CPUBlock& first = *members.front();
        Row r;
        r["Name"] = textValue(std::string(get(first, "model name")));
        r["Manufacturer"] = textValue(std::string(get(first, "vendor_id")));
        auto threads = parseU64(get(first, "siblings"));
        if (!threads) threads = members.size();
        auto cores = parseU64(get(first, "cpu cores"));
        // Without "cpu cores", the distinct "core id" values are counted: eight members with ids 0
        // to 3 twice over give 4 cores. Members lacking the field contribute "", which is removed
        // so that it does not count as a core. If no ids remain, each thread is taken as a core.
        if (!cores) {
            std::set<std::string_view> coreIDs;
            for (const auto* b : members) coreIDs.insert(get(*b, "core id"));
            coreIDs.erase("");
            cores = coreIDs.empty() ? *threads : coreIDs.size();
        }
        r["NumberOfCores"] = *cores;
        r["NumberOfLogicalProcessors"] = *threads;
        // The highest frequency the kernel allows (kHz), else the speed /proc/cpuinfo shows at this moment.
        std::optional<std::uint64_t> mhz;
        if (auto khz = attribute(s.cpus / fmt::format("cpu{}", get(first, "processor")) / "cpufreq" /
                                 "cpuinfo_max_freq")) {
            // The file is in kHz, so 3600000 becomes 3600.
            if (auto v = parseU64(*khz)) mhz = *v / 1000;
        }
        if (!mhz) {
            const std::string current(get(first, "cpu MHz"));
            char* end = nullptr;
            const double v = std::strtod(current.c_str(), &end);
            // The text must be a number to its last character, and the range test also rejects NaN
            // and infinity before llround, whose result would be unspecified for them. "2399.998"
            // gives 2400.
            if (!current.empty() && end == current.c_str() + current.size() && v >= 0 && v < 1e9) {
                mhz = static_cast<std::uint64_t>(std::llround(v));
            }
        }
        r["MaxClockSpeed"] = number(mhz);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Both memory queries read and parse the table through here on their own, so an unreadable table
// makes each of them fail with its own error.
Result<SMBIOSMemory> smbiosMemory(const SysfsSources& s) {
    auto table = ReadFileCapped(s.smbiosTable, kTableCap);
    if (!table) return Fail(table.error());
    return ParseSMBIOSMemory(*table);
}

Result<std::vector<Row>> memoryArrays(const SysfsSources& s) {
    auto mem = smbiosMemory(s);
    if (!mem) return Fail(mem.error());
    std::vector<Row> rows;
    // The explicit uint64 picks the variant's unsigned alternative; a narrower integer type could
    // convert to several alternatives and would not compile.
    for (const auto& a : mem->arrays) rows.push_back(Row{{"MemoryDevices", std::uint64_t{a.memoryDevices}}});
    return rows;
}

Result<std::vector<Row>> memoryModules(const SysfsSources& s) {
    auto mem = smbiosMemory(s);
    if (!mem) return Fail(mem.error());
    std::vector<Row> rows;
    for (const auto& d : mem->devices) {
        if (d.sizeBytes == 0) continue;  // an empty slot is not a module
        Row r;
        r["DeviceLocator"] = textValue(d.deviceLocator);
        r["Capacity"] = number(d.sizeBytes);
        r["Speed"] = d.speedMTs ? Value{std::uint64_t{*d.speedMTs}} : Value{};
        r["Manufacturer"] = textValue(d.manufacturer);
        r["PartNumber"] = textValue(d.partNumber);
        r["SMBIOSMemoryType"] = std::uint64_t{d.memoryType};
        rows.push_back(std::move(r));
    }
    return rows;
}

// udev writes unsafe characters of a label's link name as \xNN.
std::string decodeLabel(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned v = 0;
        // Needs a backslash, an x and two hex digits: "MY\x20DISK" becomes "MY DISK". The end
        // pointer check demands that both digits were used; a partial sequence is copied as it
        // stands. After a match i moves on by 3, and the loop adds the fourth step.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::from_chars(name.data() + i + 2, name.data() + i + 4, v, 16).ptr == name.data() + i + 4) {
            out.push_back(static_cast<char>(v));
            i += 3;
            continue;
        }
        out.push_back(name[i]);
    }
    return out;
}

// File-system labels by the device they point at.
std::map<fs::path, std::string> labelsByDevice(const fs::path& dir) {
    std::map<fs::path, std::string> out;
    std::error_code ec;
    // A missing directory yields an empty map, not an error, because labels are optional. An error
    // midway ends the listing and keeps the labels found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        const fs::path target = fs::canonical(it->path(), ec2);
        // Broken links are skipped. If two links lead to the same device, the first one listed is
        // kept.
        if (!ec2) out.emplace(target, decodeLabel(PathToUTF8(it->path().filename())));
    }
    return out;
}

Result<std::vector<Row>> logicalDisks(const SysfsSources& s) {
    auto table = ReadFileCapped(s.mounts, kAttributeCap * 16);
    if (!table) return Fail(table.error());
    auto kinds = ReadFileCapped(s.filesystems, kAttributeCap);
    if (!kinds) return Fail(kinds.error());
    const auto labels = labelsByDevice(s.labels);
    std::vector<Row> rows;
    for (const auto& m : CountedMounts(ParseMounts(*table), BlockFileSystems(*kinds))) {
        Row r;
        r["DeviceID"] = m.mountPoint;
        std::error_code ec;
        // Resolving links here matches the resolved keys of the label map, so a device mounted
        // through a symbolic link still finds its label.
        const fs::path device = fs::canonical(PathFromUTF8(m.device), ec);
        auto label = ec ? labels.end() : labels.find(device);
        r["VolumeName"] = label == labels.end() ? Value{} : Value{label->second};
        r["FileSystem"] = textValue(m.fsType);
        // Size and free space stay null for a mount point that cannot be asked.
        if (s.usage) {
            // When usage fails, its message is dropped and the two keys are left out of the row,
            // which readers treat as null.
            if (auto space = s.usage(m.mountPoint)) {
                r["Size"] = space->totalBytes;
                r["FreeSpace"] = space->freeBytes;
            }
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// The bus a disk hangs on, from its kernel name and, for USB, its place in the device tree.
Value interfaceType(const std::string& name, const fs::path& dir) {
    std::error_code ec;
    const std::string real = PathToUTF8(fs::canonical(dir, ec));
    // USB is tested before the name prefixes because USB disks are also named "sd..." and would
    // otherwise be reported as SCSI.
    if (!ec && real.find("/usb") != std::string::npos) return std::string("USB");
    static const std::pair<std::string_view, std::string_view> kPrefixes[] = {
        {"nvme", "NVMe"}, {"vd", "VirtIO"}, {"mmcblk", "MMC"}, {"sd", "SCSI"}, {"hd", "IDE"}, {"xvd", "Xen"},
    };
    for (const auto& [prefix, bus] : kPrefixes) {
        if (name.starts_with(prefix)) return std::string(bus);
    }
    return {};
}

Result<std::vector<Row>> diskDrives(const SysfsSources& s) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(s.block, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(PathToUTF8(it->path().filename()));
    }
    // Unlike the label listing, a failure here fails the query, since a partial list would pass
    // for the full set of disks.
    if (ec) return Failf("listar {}: {}", PathToUTF8(s.block), ec.message());
    // Directory order is unspecified; sorting gives the same row order on each run.
    std::sort(names.begin(), names.end());
    std::vector<Row> rows;
    for (const auto& name : names) {
        const fs::path dir = s.block / PathFromUTF8(name);
        const fs::path device = dir / "device";
        // Loop, RAM, zram, device-mapper and md disks have no device behind them.
        std::error_code ec2;
        if (!fs::exists(device, ec2)) continue;
        if (attribute(device / "type") == "5") continue;  // SCSI type 5: CD/DVD drive
        Row r;
        r["Model"] = textValue(attribute(device / "model"));
        auto serial = attribute(device / "serial");
        // Some drivers, such as virtio's, put the serial on the disk itself and not on the device
        // behind it.
        if (!serial || serial->empty()) serial = attribute(dir / "serial");
        r["SerialNumber"] = textValue(serial);
        // /sys/block/<disk>/size counts 512-byte sectors whatever the disk's own sector size.
        auto sectors = attribute(dir / "size");
        auto count = sectors ? parseU64(*sectors) : std::nullopt;
        // 1000215216 sectors give 512110190592 bytes. An unreadable count stays null, so it is not
        // mistaken for a disk of size 0.
        r["Size"] = number(count ? std::optional<std::uint64_t>(*count * 512) : std::nullopt);
        r["InterfaceType"] = interfaceType(name, dir);
        r["MediaType"] =
            std::string(attribute(dir / "removable") == "1" ? "Removable Media" : "Fixed hard disk media");
        std::uint64_t partitions = 0;
        for (fs::directory_iterator it(dir, ec2), end; !ec2 && it != end; it.increment(ec2)) {
            std::error_code ec3;
            // A partition is a subdirectory of the disk that holds a file named "partition", as
            // sda/sda1 does; other entries such as "queue" have none.
            if (fs::exists(it->path() / "partition", ec3)) ++partitions;
        }
        r["Partitions"] = partitions;
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseOSRelease(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    forEachLine(text, [&](std::string_view line) {
        line = TrimSpace(line);
        if (line.empty() || line.front() == '#') return;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return;
        std::string_view v = line.substr(eq + 1);
        std::string value;
        // Quotes are removed only when the same quote character opens and closes the value, and
        // the length test keeps a lone quote from matching itself. Inside single quotes
        // backslashes stay as they are.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            const char q = v.front();
            v = v.substr(1, v.size() - 2);
            // Inside double quotes a backslash escapes $ " \ and `, as in the shell.
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (q == '"' && v[i] == '\\' && i + 1 < v.size() &&
                    std::string_view("$\"\\`").find(v[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                value.push_back(v[i]);
            }
        } else {
            value = v;
        }
        out.emplace_back(std::string(line.substr(0, eq)), std::move(value));
    });
    return out;
}

// Writes the time in UTC, hence the fixed "+000" offset: 1705314600 gives
// "20240115103000.000000+000". Rounding down to the day keeps the time of day non-negative for
// moments before 1970 too.
std::string FormatWMIDateTime(std::int64_t unixSeconds) {
    using namespace std::chrono;
    const sys_seconds t{seconds{unixSeconds}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}.000000+000", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Namespace and class are compared without regard to ASCII case. The property list and WHERE
// condition are not consulted: the class alone selects the answer, and rows carry whatever that
// answer builds.
Result<std::vector<Row>> SysfsQuerySource::Run(const Query& q) {
    if (ToLowerASCII(q.ns) != ToLowerASCII(kDefaultNamespace)) {
        return Failf("namespace {} indisponível neste sistema", q.ns);
    }
    using Answer = Result<std::vector<Row>> (*)(const SysfsSources&);
    // Names in this table must be lower case, because the class asked for is lowered before the
    // comparison. The entries are plain function pointers, so a lambda placed here cannot capture
    // anything.
    static const std::pair<std::string_view, Answer> kClasses[] = {
        {"win32_computersystem", computerSystem},
        {"win32_bios", bios},
        {"win32_operatingsystem", operatingSystem},
        {"softwarelicensingproduct", [](const SysfsSources&) { return Result<std::vector<Row>>(); }},
        {"win32_processor", processors},
        {"win32_physicalmemoryarray", memoryArrays},
        {"win32_physicalmemory", memoryModules},
        {"win32_logicaldisk", logicalDisks},
        {"win32_diskdrive", diskDrives},
    };
    const std::string cls = ToLowerASCII(q.className);
    for (const auto& [name, answer] : kClasses) {
        if (name == cls) return answer(src_);
    }
    return Failf("classe {} indisponível neste sistema", q.className);
}

}  // namespace vorn::collector
