// The Linux query source on fixture trees and the SMBIOS reader on tables made byte by byte. Plain file
// reading, so these run in every build.
#include "collector/inventory_sysfs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/files.hpp"
#include "collector/inventory.hpp"
#include "collector/smbios.hpp"
#include "tests/collector/inventory_text.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

namespace fs = std::filesystem;

const fs::path kMachine = PathFromUTF8(std::string(vorn::test::kFixtures) + "/inventory/machine");

// Every path lies under the given root, so nothing is read from the machine running the tests. The
// architecture and the disk usage do not come from files in the tree and are fixed here instead.
SysfsSources fixtureSources(const fs::path& root) {
    SysfsSources s;
    s.dmiID = root / "sys/class/dmi/id";
    s.smbiosTable = root / "sys/firmware/dmi/tables/DMI";
    s.osRelease = {root / "etc/os-release", root / "usr/lib/os-release"};
    s.kernel = root / "proc/sys/kernel";
    s.cpuinfo = root / "proc/cpuinfo";
    s.cpus = root / "sys/devices/system/cpu";
    s.meminfo = root / "proc/meminfo";
    s.stat = root / "proc/stat";
    s.mounts = root / "proc/self/mounts";
    s.filesystems = root / "proc/filesystems";
    s.labels = root / "dev/disk/by-label";
    s.block = root / "sys/block";
    s.architecture = "x86_64";
    // Only three mount points have an answer. The fixture's "/srv/dados novos" gets the failure
    // below, which is why the expected inventory lists that volume with 0 total and 0 free bytes,
    // and without a note.
    s.usage = [](const std::string& mountPoint) -> Result<FreeSpace> {
        if (mountPoint == "/") return FreeSpace{.totalBytes = 490000000000, .freeBytes = 123000000000};
        if (mountPoint == "/boot/efi") return FreeSpace{.totalBytes = 536870912, .freeBytes = 500000000};
        if (mountPoint == "/media/pen") return FreeSpace{.totalBytes = 30752000000, .freeBytes = 1000};
        return Failf("statvfs {}: Permission denied", mountPoint);
    };
    return s;
}

// The fallback for the host name fails on purpose, so a name such as "estacao-07" in a result can
// only have come from the query source.
Result<std::string> noHost() {
    return Failf("sem nome");
}

TEST(SysfsQuerySource, FixtureMachine) {
    SysfsQuerySource src(fixtureSources(kMachine));
    const Inventory inv = CollectInventory(Context::Background(), src, noHost, SystemClock());
    // The collection time comes from the system clock and differs on each run, so it is encoded as
    // "T". The modules add up to 8192 + 32768 + 4096 = 45056 MB while total_mb is 15936: the total
    // is not worked out from the modules. The "os" line uses the raw string delimiter j because
    // "(bookworm)" followed by a quote would end a plain raw literal.
    EXPECT_EQ(
        EncodeWithoutTime(inv),
        R"({"collected_at":"T",)"
        R"("host":{"hostname":"estacao-07","manufacturer":"Dell Inc.","model":"OptiPlex 7090","serial":"7XK2Q83"},)"
        R"j("os":{"caption":"Debian GNU/Linux 12 (bookworm)","version":"12","build":"6.1.0-18-amd64",)j"
        R"("architecture":"x86_64","last_boot_at":"2024-06-01T12:00:00Z"},)"
        R"("cpu":{"name":"Intel(R) Xeon(R) CPU E5-2620 v4 @ 2.10GHz","cores":1,"threads":2,"clock_mhz":3000,)"
        R"("manufacturer":"GenuineIntel"},)"
        R"("memory":{"total_mb":15936,"slots_total":4,"slots_used":3,"modules":[)"
        R"({"slot":"DIMM_A1","capacity_mb":8192,"speed_mhz":3200,"manufacturer":"Samsung",)"
        R"("part_number":"M378A1K43DB2-CWE","tipo":"DDR4"},)"
        R"({"slot":"DIMM_B1","capacity_mb":32768,"speed_mhz":2666,"manufacturer":"Kingston",)"
        R"("part_number":"KF432C16BB/32","tipo":"DDR4"},)"
        R"({"slot":"DIMM_B2","capacity_mb":4096,"manufacturer":"Unknown"}]},)"
        R"("volumes":[{"volume":"/","file_system":"ext4","total_bytes":490000000000,"free_bytes":123000000000},)"
        R"({"volume":"/boot/efi","file_system":"vfat","total_bytes":536870912,"free_bytes":500000000},)"
        R"({"volume":"/srv/dados novos","file_system":"xfs","total_bytes":0,"free_bytes":0},)"
        R"({"volume":"/media/pen","file_system":"vfat","total_bytes":30752000000,"free_bytes":1000}],)"
        R"("drives":[{"model":"WDC WDS100T2B0C-00PXH0","serial":"21045M801234","size_bytes":1000204886016,)"
        R"("interface":"NVMe","media_type":"Fixed hard disk media","particoes":1},)"
        R"({"model":"Samsung SSD 870 EVO 500GB","size_bytes":500107862016,"interface":"SCSI",)"
        R"("media_type":"Fixed hard disk media","particoes":2},)"
        R"({"model":"SanDisk Cruzer","size_bytes":30752636928,"interface":"SCSI","media_type":"Removable Media",)"
        R"("particoes":1}],)"
        R"("antivirus":null,"erros":["antivírus: namespace root\\SecurityCenter2 indisponível neste sistema"]})");
}

TEST(SysfsQuerySource, MissingSourcesFailTheirQueriesOnly) {
    // Each case breaks the good fixture in one way and lists how the resulting notes begin, in the
    // order the collection leaves them. Only the beginnings are compared.
    struct Case {
        const char* name;
        std::function<void(SysfsSources&)> change;
        std::vector<std::string> notePrefixes;
    };
    // A path absent from the fixture tree, so whatever source is pointed at it cannot be read.
    const fs::path nowhere = kMachine / "nowhere";
    const Case cases[] = {
        {"no DMI data", [&](SysfsSources& s) { s.dmiID = nowhere; }, {"bios: sem dados DMI do firmware em "}},
        {"SMBIOS table unreadable (not root)",
         [&](SysfsSources& s) { s.smbiosTable = nowhere; },
         {"slots de memória: ler ", "módulos de memória: ler "}},
        {"no cpuinfo", [&](SysfsSources& s) { s.cpuinfo = nowhere; }, {"processador: ler "}},
        {"no mount table", [&](SysfsSources& s) { s.mounts = nowhere; }, {"volumes: ler "}},
        {"no /sys/block", [&](SysfsSources& s) { s.block = nowhere; }, {"discos físicos: listar "}},
        // Attributes that cannot be read are absent values, not failed queries.
        {"no os-release, meminfo or kernel names",
         [&](SysfsSources& s) {
             s.osRelease = {nowhere};
             s.meminfo = nowhere;
             s.kernel = nowhere;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's broken paths do not carry over to the next.
        SysfsSources s = fixtureSources(kMachine);
        c.change(s);
        SysfsQuerySource src(std::move(s));
        const Inventory inv = CollectInventory(Context::Background(), src, noHost, SystemClock());
        // The extra note is the antivirus one, which this source causes in every case because it
        // has no security centre. With the SMBIOS table unreadable, two queries fail and 2 + 1 = 3
        // notes are expected. This has to be an ASSERT: the loop indexes the notes, and back() on
        // an empty list is undefined.
        ASSERT_EQ(inv.erros.size(), c.notePrefixes.size() + 1);
        for (std::size_t i = 0; i < c.notePrefixes.size(); ++i) {
            EXPECT_TRUE(inv.erros[i].starts_with(c.notePrefixes[i])) << inv.erros[i];
        }
        // The antivirus query is the last one made, so its note comes last whatever failed before
        // it.
        EXPECT_TRUE(inv.erros.back().starts_with("antivírus: ")) << inv.erros.back();
    }
}

TEST(SysfsQuerySource, AnswersOnlyTheInventoryClassesInTheDefaultNamespace) {
    SysfsQuerySource src(fixtureSources(kMachine));
    // The namespace is left at its default here, so the refusal names the class; in the next query
    // the namespace itself is unknown and is what the refusal names.
    auto other = src.Run(Query{.className = "Win32_Service", .properties = {"Name"}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Text(), "classe Win32_Service indisponível neste sistema");

    auto sc = src.Run(
        Query{.className = "AntiVirusProduct", .properties = {"DisplayName"}, .ns = "root\\SecurityCenter2"});
    ASSERT_FALSE(sc);
    EXPECT_EQ(sc.error().Text(), "namespace root\\SecurityCenter2 indisponível neste sistema");

    // WMI names are not case-sensitive.
    auto cs =
        src.Run(Query{.className = "WIN32_computersystem", .properties = {"Name"}, .ns = "ROOT\\CIMV2"});
    ASSERT_TRUE(cs) << cs.error().Text();
    // Checked before front() is called, which needs at least one row.
    ASSERT_EQ(cs->size(), 1U);
    EXPECT_EQ(texto(cs->front(), "Name"), "estacao-07");

    // There is no Windows licence on Linux: no instances, and so no note and no "ativado".
    auto lic = src.Run(Query{.className = "SoftwareLicensingProduct", .properties = {"Name"}});
    ASSERT_TRUE(lic);
    EXPECT_TRUE(lic->empty());
}

// /proc/cpuinfo differs between architectures, and these texts check what the processor query
// falls back to when fields are missing.
TEST(SysfsQuerySource, ProcessorsWithoutTopologyFields) {
    struct Case {
        const char* name;
        std::string cpuinfo;
        // One row is expected for each physical package; the counts below are those of the first
        // package, not of the machine.
        std::size_t packages;
        std::uint64_t cores, threads, mhz;
    };
    // Without any core id, each processor block counts as one core, so the ARM text gives 2 cores
    // and 2 threads, and a clock of 0 for "not known". In the second text four processors share
    // the core ids 0 and 1, giving 2 cores and 4 threads, and 2399.6 MHz is rounded to 2400. The
    // third gives two rows of 1 core and 1 thread each.
    const Case cases[] = {
        // An ARM board: no package, core or frequency fields and no cpufreq folder.
        {"arm", "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n\n", 1, 2, 2, 0},
        // Core ids without the summary fields: cores are the distinct ids, threads the processors.
        {"core ids only",
         "processor : 0\ncore id : 0\ncpu MHz : 2399.6\n\nprocessor : 1\ncore id : 0\n\n"
         "processor : 2\ncore id : 1\n\nprocessor : 3\ncore id : 1\n",
         1, 2, 4, 2400},
        {"two packages",
         "processor : 0\nphysical id : 0\nsiblings : 1\ncpu cores : 1\n\n"
         "processor : 1\nphysical id : 1\nsiblings : 1\ncpu cores : 1\n",
         2, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree holds nothing but the cpuinfo written below, so no other file can supply a
        // missing clock or core count.
        const test::TempDir dir;
        // This only builds paths and reads nothing, so it may come before the file is written.
        SysfsSources s = fixtureSources(dir.Path());
        dir.Write("proc/cpuinfo", c.cpuinfo);
        SysfsQuerySource src(std::move(s));
        // No properties are named, yet the row is expected to carry the three numbers checked
        // below.
        auto rows = src.Run(Query{.className = "Win32_Processor"});
        ASSERT_TRUE(rows) << rows.error().Text();
        ASSERT_EQ(rows->size(), c.packages);
        const Row& r = rows->front();
        EXPECT_EQ(numero64(r, "NumberOfCores"), c.cores);
        EXPECT_EQ(numero64(r, "NumberOfLogicalProcessors"), c.threads);
        EXPECT_EQ(numero64(r, "MaxClockSpeed"), c.mhz);
    }
}

TEST(OSRelease, QuotesAndEscapes) {
    const auto kv = ParseOSRelease(
        "# comment\n"
        "PRETTY_NAME=\"Linux \\\"Mint\\\" 21 \\\\ \\$HOME\"\n"
        "NAME='single $x \\n'\n"
        "ID=plain\n"
        "VERSION_ID=\"\"\n"
        "  INDENTED=yes  \n"
        "not a pair\n"
        "=novalue\n");
    // A vector and not a map: the pairs must keep the order of the file. Backslash escapes are
    // resolved inside double quotes but kept as written inside single quotes, so the NAME value
    // still ends in a backslash and an n. Outer white space goes, an empty quoted value stays as
    // an empty string, and comments, lines without "=" and lines without a name give no pair.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"PRETTY_NAME", "Linux \"Mint\" 21 \\ $HOME"},
        {"NAME", "single $x \\n"},
        {"ID", "plain"},
        {"VERSION_ID", ""},
        {"INDENTED", "yes"},
    };
    EXPECT_EQ(kv, want);
}

TEST(WMIDateTimeText, WrittenInUTCAndReadBack) {
    // The epoch checks that every field is padded with zeros, and 951825599 falls on 29 February
    // 2000, a leap day in a century year.
    const std::pair<std::int64_t, const char*> cases[] = {
        {1717243200, "20240601120000.000000+000"},
        {0, "19700101000000.000000+000"},
        {951825599, "20000229115959.000000+000"},
    };
    for (const auto& [unix, text] : cases) {
        EXPECT_EQ(FormatWMIDateTime(unix), text);
        // Reading the text back ties the writer to ParseWMIDateTime: the source writes times as
        // WMI text, and the two must agree on the format.
        const auto back = ParseWMIDateTime(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->Unix(), unix);
    }
}

// ---- SMBIOS tables made byte by byte

void put(std::string& s, std::size_t offset, std::uint64_t v, std::size_t width) {
    // Lowest byte first, as SMBIOS stores its numbers: 8192 is 0x2000, so with a width of 2 it is
    // written as 00 20.
    for (std::size_t i = 0; i < width; ++i) s[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One structure: a formatted area of `length` bytes (header included) with the given fields set, then
// the strings.
std::string structure(std::uint8_t type, std::size_t length,
                      const std::vector<std::tuple<std::size_t, std::uint64_t, std::size_t>>& fields,
                      const std::vector<std::string>& strings) {
    // The buffer starts at 0x60 bytes or more so that a field beyond `length` can still be written
    // without running off the end. The resize below then cuts it away, which is how the cases with
    // a missing field are made: extended speed at 0x54 is lost from a record of length 0x28.
    std::string s(std::max<std::size_t>(length, 0x60), '\0');
    s[0] = static_cast<char>(type);
    // The length field is a single byte, so a formatted area above 255 bytes cannot be expressed.
    // The handle in bytes 2 and 3 stays zero.
    s[1] = static_cast<char>(length);
    for (const auto& [offset, value, width] : fields) put(s, offset, value, width);
    s.resize(length);
    // Must follow the resize, because the string set begins right after the formatted area.
    for (const auto& str : strings) s += str + '\0';
    // Each string has brought its own terminator, so one more NUL closes the set; a structure
    // without strings still needs two.
    s += strings.empty() ? std::string(2, '\0') : std::string(1, '\0');
    return s;
}

// A memory device with locator "DIMM0" (string 1), manufacturer "Acme" (2) and part number "P-1" (3).
std::string device(std::size_t length, std::uint64_t size, std::uint64_t speed, std::uint64_t extSize = 0,
                   std::uint64_t extSpeed = 0) {
    // The values 1, 2 and 3 at 0x10, 0x17 and 0x1A are string numbers, counted from 1 in the order
    // of the list at the end. With length 0x28 the record takes 40 + 6 + 5 + 4 + 1 = 56 bytes, a
    // figure the damaged-table offsets rely on.
    return structure(17, length,
                     {{0x0C, size, 2},
                      {0x10, 1, 1},
                      {0x12, 26, 1},
                      {0x15, speed, 2},
                      {0x17, 2, 1},
                      {0x1A, 3, 1},
                      {0x1C, extSize, 4},
                      {0x54, extSpeed, 4}},
                     {"DIMM0", "Acme", "P-1"});
}

TEST(SMBIOS, MemoryDeviceSizesAndSpeeds) {
    constexpr std::uint64_t MiB = 1 << 20;
    // Size 0 and no size mean different things: 0 is a slot known to be empty, no value a module
    // whose size cannot be told. An unknown speed is likewise no value, not 0.
    struct Case {
        const char* name;
        std::string record;
        std::optional<std::uint64_t> size;
        std::optional<std::uint32_t> speed;
        const char* manufacturer;
    };
    // The top bit of the 16-bit size switches the unit to KiB, so 0x8000 | 512 is 512 * 1024 =
    // 524288 bytes. 0xFFFF means unknown, and 0x7FFF sends the reader to the extended size at
    // 0x1C, which a record of length 0x1C ends just short of. A speed of 0xFFFF refers to the
    // extended speed in the same way.
    const Case cases[] = {
        {"MiB", device(0x28, 8192, 3200), 8192 * MiB, 3200, "Acme"},
        {"KiB granularity", device(0x28, 0x8000 | 512, 3200), 512 * 1024, 3200, "Acme"},
        {"empty slot", device(0x28, 0, 0), 0, std::nullopt, "Acme"},
        {"unknown size", device(0x28, 0xFFFF, 3200), std::nullopt, 3200, "Acme"},
        {"extended size", device(0x28, 0x7FFF, 4800, 65536), 65536 * MiB, 4800, "Acme"},
        // Bit 31 of Extended Size is reserved.
        {"extended size, reserved bit", device(0x28, 0x7FFF, 4800, 0x80000000 | 65536), 65536 * MiB, 4800,
         "Acme"},
        {"extended size field missing", device(0x1C, 0x7FFF, 4800, 65536), std::nullopt, 4800, "Acme"},
        {"extended speed", device(0x5C, 16384, 0xFFFF, 0, 8000), 16384 * MiB, 8000, "Acme"},
        {"extended speed field missing", device(0x28, 16384, 0xFFFF, 0, 8000), 16384 * MiB, std::nullopt,
         "Acme"},
        // SMBIOS 2.1: the record ends before Speed and the strings that follow it.
        {"2.1 record", device(0x15, 1024, 3200), 1024 * MiB, std::nullopt, ""},
        {"string number past the set",
         structure(17, 0x1B, {{0x0C, 1024, 2}, {0x10, 1, 1}, {0x17, 9, 1}}, {"DIMM0"}), 1024 * MiB,
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mem = ParseSMBIOSMemory(c.record);
        ASSERT_TRUE(mem) << mem.error().Text();
        ASSERT_EQ(mem->devices.size(), 1U);
        const auto& d = mem->devices.front();
        // The locator's string number at 0x10 lies inside even the shortest record here, 0x15
        // bytes, so it is expected in all the cases.
        EXPECT_EQ(d.deviceLocator, "DIMM0");
        EXPECT_EQ(d.sizeBytes, c.size);
        EXPECT_EQ(d.speedMTs, c.speed);
        EXPECT_EQ(d.manufacturer, c.manufacturer);
    }
}

TEST(SMBIOS, TableWalk) {
    // The device count takes two bytes at 0x0D, so the second array, of length 0x0F, ends exactly
    // after it and must still be read. Neither array has strings, which makes the walk step over
    // the bare double NUL.
    const std::string arrays = structure(16, 0x17, {{0x05, 3, 1}, {0x0D, 4, 2}}, {}) +
                               structure(16, 0x0F, {{0x05, 3, 1}, {0x0D, 2, 2}}, {});
    // A type the reader has no use for, with two strings to step over: a wrong step here would
    // misplace everything after it.
    const std::string other = structure(0, 0x12, {{0x04, 1, 1}}, {"Vendor", "1.0"});
    const std::string end = structure(127, 4, {}, {});
    // The device after the end record is well formed, so a walk that went on would report two
    // devices.
    const std::string table = other + arrays + device(0x28, 4096, 2400) + end + device(0x28, 8192, 3200);

    auto mem = ParseSMBIOSMemory(table);
    ASSERT_TRUE(mem) << mem.error().Text();
    ASSERT_EQ(mem->arrays.size(), 2U);
    EXPECT_EQ(mem->arrays[0].memoryDevices, 4U);
    EXPECT_EQ(mem->arrays[1].memoryDevices, 2U);
    EXPECT_EQ(mem->arrays[0].use, 3);
    // Nothing after the end-of-table record is read.
    ASSERT_EQ(mem->devices.size(), 1U);
    EXPECT_EQ(mem->devices[0].sizeBytes, 4096ULL << 20);

    // An empty table is valid and simply has no devices, unlike a table that breaks off inside a
    // structure.
    auto empty = ParseSMBIOSMemory("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->devices.empty());
}

TEST(SMBIOS, DamagedTablesAreRefused) {
    const std::string good = device(0x28, 4096, 2400);
    struct Case {
        const char* name;
        std::string table;
        const char* error;
    };
    // Offsets count from the start of the table. In the first two cases a whole 56-byte record
    // comes first, so the damage is reported at byte 56: 3 bytes of a 4-byte header, then 20 bytes
    // of a 40-byte area. Strings holding NUL bytes are given an explicit length, as they would
    // otherwise end at the first one. The last two cases lose one closing NUL and the entire
    // string set.
    const Case cases[] = {
        {"header cut", good + std::string("\x11\x28\x00", 3), "tabela SMBIOS: estrutura truncada no byte 56"},
        {"formatted area cut", good + good.substr(0, 20), "tabela SMBIOS: estrutura truncada no byte 56"},
        {"length below the header", std::string("\x11\x02\x00\x00\x00\x00", 6),
         "tabela SMBIOS: comprimento 2 inválido no byte 0"},
        {"strings without end", good.substr(0, good.size() - 1),
         "tabela SMBIOS: textos sem fim na estrutura do byte 0"},
        {"no string set at all", good.substr(0, 0x28),
         "tabela SMBIOS: textos sem fim na estrutura do byte 0"},
    };
    // Guards the offsets in the messages above: if device() changes size, this fails first and
    // shows why.
    ASSERT_EQ(good.size(), 56U);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mem = ParseSMBIOSMemory(c.table);
        // One damaged structure refuses the whole table, even when a good record comes before it,
        // so no partial memory list is returned.
        ASSERT_FALSE(mem);
        EXPECT_EQ(mem.error().Text(), c.error);
    }
}

}  // namespace
}  // namespace vorn::collector
