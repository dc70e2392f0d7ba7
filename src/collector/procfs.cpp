// The Linux sources of the readings. Plain text parsing, kept portable so the tests of every build run it
// on fixtures; only the statvfs query lives in metrics_linux.cpp.
#include "collector/procfs.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include "base/files.hpp"
#include "base/text.hpp"

namespace vorn::collector {
namespace {

// Whitespace-separated fields of one line.
std::vector<std::string_view> fields(std::string_view line) {
    // The fields are views into `line`, so they are valid only as long as the caller's text is.
    // Runs of blanks count as one separator: "cpu  10 20" gives "cpu", "10" and "20".
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Calls `f` on each line without its newline. A last line with no newline is still delivered, and
// a final newline adds no empty line after it. `f` cannot stop the walk, so a caller that has its
// answer must ignore the remaining lines itself.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// The whole field must be a decimal number: "12kB" fails because parsing stops before the end, and
// an empty field, a minus sign or a value beyond 64 bits fails too.
bool parseU64(std::string_view s, std::uint64_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// The kernel writes blanks, tabs, newlines and backslashes in mount table fields as \ooo.
std::string unescapeOctal(std::string_view s) {
    const auto isOct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three octal digits must follow the backslash, otherwise it is copied as an ordinary
        // character. For \040 the digits give 0·64 + 4·8 + 0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size() && isOct(s[i + 1]) && isOct(s[i + 2]) && isOct(s[i + 3])) {
            out.push_back(
                static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

Result<CPUTimes> ParseProcStat(std::string_view text) {
    // Three states: empty until the line is met, then either a sample or a failure. The first
    // aggregate line decides, even when it is malformed.
    std::optional<Result<CPUTimes>> found;
    forEachLine(text, [&](std::string_view line) {
        if (found) return;
        auto f = fields(line);
        // The match is on the whole first field, so the per-processor lines "cpu0", "cpu1" and so
        // on are not taken for the total.
        if (f.empty() || f[0] != "cpu") return;
        // user nice system idle iowait irq softirq steal [guest guest_nice]; older kernels stop after idle.
        std::uint64_t v[8] = {};
        // The size is at least 1 here, so the subtraction cannot wrap. The cap keeps the writes
        // inside `v` and drops the guest columns; columns an older kernel lacks stay 0.
        const std::size_t n = std::min<std::size_t>(f.size() - 1, 8);
        if (n < 4) {
            found = Failf("/proc/stat: linha cpu incompleta");
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!parseU64(f[i + 1], v[i])) {
                found = Failf("/proc/stat: valor inválido {}", Quote(f[i + 1]));
                return;
            }
        }
        // Example: "cpu 100 5 20 800 10 1 2 3" gives user 105, system 20 + 1 + 2 + 3 = 26 and idle
        // 810.
        found = CPUTimes{.user = v[0] + v[1], .system = v[2] + v[5] + v[6] + v[7], .idle = v[3] + v[4]};
    });
    if (!found) return Failf("sem amostra retornada");
    return *found;
}

Result<RAMStats> ParseMeminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available;
    // Keeps the first malformed value only. It is checked before the missing keys, so a bad
    // MemTotal is reported as invalid and not as absent.
    std::optional<Error> bad;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        std::optional<std::uint64_t>* slot = key == "MemTotal"       ? &total
                                             : key == "MemAvailable" ? &available
                                                                     : nullptr;
        if (slot == nullptr) return;
        auto f = fields(line.substr(colon + 1));
        std::uint64_t v = 0;
        // Accepts a number alone, taken as bytes, or a number followed by "kB", which means 1024
        // bytes here: "16384 kB" becomes 16777216.
        if (f.empty() || !parseU64(f[0], v) || f.size() > 2 || (f.size() == 2 && f[1] != "kB")) {
            if (!bad) bad = Errorf("/proc/meminfo: valor inválido em {}", key);
            return;
        }
        *slot = f.size() == 2 ? v * 1024 : v;
    });
    if (bad) return Fail(*bad);
    if (!total) return Failf("/proc/meminfo: MemTotal ausente");
    if (!available) return Failf("/proc/meminfo: MemAvailable ausente");
    const std::uint64_t used = *total > *available ? *total - *available : 0;
    // Example: total 1000 and available 333 leave 667 used, 66.7 percent, reported as 67. A total
    // of 0 gives 0 so that nothing is divided by zero.
    const double load =
        *total == 0 ? 0.0 : std::round(static_cast<double>(used) / static_cast<double>(*total) * 100);
    return detail::MakeRAMStats(*total, *available, load);
}

std::vector<MountEntry> ParseMounts(std::string_view text) {
    std::vector<MountEntry> out;
    forEachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        if (f.size() < 3) return;
        // Decoding must follow the split into fields: a mount point written as /mnt/my\040disk
        // would otherwise break in two at its space.
        out.push_back(MountEntry{
            .device = unescapeOctal(f[0]), .mountPoint = unescapeOctal(f[1]), .fsType = unescapeOctal(f[2])});
    });
    return out;
}

std::vector<std::string> BlockFileSystems(std::string_view procFilesystems) {
    std::vector<std::string> out;
    forEachLine(procFilesystems, [&](std::string_view line) {
        auto f = fields(line);
        // A line such as "nodev proc" has two fields and is skipped; one with only "ext4" has one
        // and is kept.
        if (f.size() == 1) out.emplace_back(f[0]);
    });
    return out;
}

std::vector<MountEntry> CountedMounts(const std::vector<MountEntry>& mounts,
                                      const std::vector<std::string>& blockFileSystems) {
    const std::set<std::string, std::less<>> block(blockFileSystems.begin(), blockFileSystems.end());
    std::set<std::string, std::less<>> devices, points;
    std::vector<MountEntry> out;
    for (const auto& m : mounts) {
        if (!block.contains(m.fsType)) continue;
        // A repeat of either the device or the mount point is enough to skip. Skipped mounts are
        // not recorded: if sda1 is kept at / and skipped at /mnt, a later sdb1 at /mnt still
        // counts.
        if (devices.contains(m.device) || points.contains(m.mountPoint)) continue;
        devices.insert(m.device);
        points.insert(m.mountPoint);
        out.push_back(m);
    }
    return out;
}

Result<double> CPUPercentFromProc(const Context& ctx, const std::filesystem::path& stat, Duration interval) {
    // The reader opens the file afresh for each of the two samples, and returns its errors without
    // a prefix because SampleCPUPercent adds it. Capturing `stat` by reference works because both
    // reads happen before this call returns.
    return detail::SampleCPUPercent(
        ctx,
        [&]() -> Result<CPUTimes> {
            auto text = ReadFile(stat);
            if (!text) return Fail(text.error());
            return ParseProcStat(*text);
        },
        interval);
}

Result<RAMStats> RAMFromProc(const std::filesystem::path& meminfo) {
    auto text = ReadFile(meminfo);
    if (!text) return Fail(Wrap(text.error(), "collector: ram: "));
    auto ram = ParseMeminfo(*text);
    if (!ram) return Fail(Wrap(ram.error(), "collector: ram: "));
    return *ram;
}

Result<std::vector<DiskStats>> DisksFromProc(const Context& ctx, const ProcSources& src,
                                             const VolumeUsage& usage, SondaDeVolumes& sonda) {
    // The tables are kernel files in procfs: reading them does not touch any volume.
    auto table = ReadFile(src.mounts);
    if (!table) return Fail(Wrap(table.error(), "collector: disk partitions: "));
    auto kinds = ReadFile(src.filesystems);
    if (!kinds) return Fail(Wrap(kinds.error(), "collector: disk partitions: "));
    // The order of this list is the link to the answers: entry i of `usos` belongs to entry i
    // here, so neither may be filtered or sorted before the loop below.
    std::vector<std::string> pontos;
    for (const auto& m : CountedMounts(ParseMounts(*table), BlockFileSystems(*kinds)))
        pontos.push_back(m.mountPoint);
    auto usos = sonda.Consultar<FreeSpace>(ctx, pontos, usage);
    // Passed on without the "disk partitions" prefix, since callers are promised the context's
    // error unwrapped.
    if (!usos) return Fail(usos.error());
    std::vector<DiskStats> out;
    for (std::size_t i = 0; i < pontos.size(); ++i) {
        const auto& space = (*usos)[i];
        if (!space) continue;
        out.push_back(detail::MakeDiskStats(pontos[i], space->totalBytes, space->freeBytes));
    }
    return out;
}

}  // namespace vorn::collector
