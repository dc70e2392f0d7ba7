/*
 * Drives the inventory collection with canned query answers and checks the result mostly as JSON
 * text. windowsMachine() supplies rows for the ten queries, CollectInventory turns them into an
 * Inventory, and the encoded result is compared with fullJSON(), which is put together from one
 * fragment per section. The failure cases start from that same text and edit it, so rows and
 * fragments must be changed together. Other tests end the context from inside a query to see where
 * collection stops, and the last group checks the value readers and parsers on their own.
 */
#include "collector/inventory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/collector/fake_query_source.hpp"
#include "tests/collector/inventory_text.hpp"
#include "tests/support/fake_clock.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

Value S(const char* s) {
    return std::string(s);
}
Value U(std::uint64_t v) {
    return v;
}
Value I(std::int64_t v) {
    return v;
}

// A well-equipped Windows machine, with the untidy values WMI really gives (padding, nulls, numbers of
// several widths).
FakeSource windowsMachine() {
    // Built anew on each call, so a test can overwrite one answer without touching another test's
    // machine.
    FakeSource f;
    // The padding around the name must be trimmed away. The memory is 17179869184 bytes, which
    // divided by 1048576 gives the expected total_mb of 16384.
    f.answers["Win32_ComputerSystem"] = std::vector<Row>{{{"Name", S(" PC-FINANCEIRO-02 ")},
                                                          {"Domain", S("EMPRESA")},
                                                          {"Manufacturer", S("LENOVO")},
                                                          {"Model", S("20XW0055BR")},
                                                          {"UserName", S("EMPRESA\\maria")},
                                                          {"TotalPhysicalMemory", U(17179869184)}}};
    f.answers["Win32_BIOS"] = std::vector<Row>{{{"SerialNumber", S(" PF2ABCDE ")}}};
    // The end of each date is an offset in minutes: -180 comes out as -03:00. The fraction .500000
    // is shortened to .5, and a zero fraction disappears.
    f.answers["Win32_OperatingSystem"] =
        std::vector<Row>{{{"Caption", S("Microsoft Windows 11 Pro ")},
                          {"Version", S("10.0.22631")},
                          {"BuildNumber", S("22631")},
                          {"OSArchitecture", S("64 bits")},
                          {"InstallDate", S("20230905141516.000000-180")},
                          {"LastBootUpTime", S("20240601083000.500000-180")}}};
    // Office is listed first and is activated, so taking the first activated product would give
    // the wrong licence.
    f.answers["SoftwareLicensingProduct"] = std::vector<Row>{
        {{"Name", S("Office 21, Office21ProPlus2021VL_KMS_Client_AE edition")},
         {"LicenseStatus", U(1)},
         {"PartialProductKey", S("6F7TH")},
         {"ProductKeyChannel", S("Volume:GVLK")}},
        {{"Name", S("Windows(R), Professional edition")},
         {"LicenseStatus", U(1)},
         {"PartialProductKey", S("3V66T")},
         {"ProductKeyChannel", S("Retail")}},
    };
    // Only the first package is described. The 99 cores of the second would show at once if the
    // rows were added up or the last one won.
    f.answers["Win32_Processor"] = std::vector<Row>{
        {{"Name", S("13th Gen Intel(R) Core(TM) i5-1345U")},
         {"Manufacturer", S("GenuineIntel")},
         {"NumberOfCores", U(10)},
         {"NumberOfLogicalProcessors", U(12)},
         {"MaxClockSpeed", U(1600)}},
        {{"Name", S("second package")}, {"NumberOfCores", U(99)}},
    };
    // The slots of all arrays are added, 2 + 2 = 4. One count is unsigned and the other signed, to
    // check that neither is dropped.
    f.answers["Win32_PhysicalMemoryArray"] =
        std::vector<Row>{{{"MemoryDevices", U(2)}}, {{"MemoryDevices", I(2)}}};
    // Each capacity is 8589934592 / 1048576 = 8192 MB, the trailing spaces of the second part
    // number are trimmed, and memory type 26 is shown as "DDR4".
    f.answers["Win32_PhysicalMemory"] = std::vector<Row>{
        {{"DeviceLocator", S("DIMM 0")},
         {"Capacity", U(8589934592)},
         {"Speed", U(3200)},
         {"Manufacturer", S("Samsung")},
         {"PartNumber", S("M471A1K43DB1-CWE")},
         {"SMBIOSMemoryType", U(26)}},
        {{"DeviceLocator", S("DIMM 1")},
         {"Capacity", U(8589934592)},
         {"Speed", U(3200)},
         {"Manufacturer", S("Micron")},
         {"PartNumber", S("4ATF1G64HZ-3G2E2   ")},
         {"SMBIOSMemoryType", U(26)}},
    };
    // The nulls on D: are treated differently: the missing label is left out of the JSON, while
    // the missing free space is written as 0.
    f.answers["Win32_LogicalDisk"] = std::vector<Row>{
        {{"DeviceID", S("C:")},
         {"VolumeName", S("Sistema")},
         {"FileSystem", S("NTFS")},
         {"Size", U(511101235200)},
         {"FreeSpace", U(201326592000)}},
        {{"DeviceID", S("D:")},
         {"VolumeName", Value{}},
         {"FileSystem", S("NTFS")},
         {"Size", U(1000202039296)},
         {"FreeSpace", Value{}}},
    };
    // The serial number is passed on with its underscores and final dot; only outer white space
    // may be removed.
    f.answers["Win32_DiskDrive"] = std::vector<Row>{{{"Model", S("SAMSUNG MZVL2512HCJQ-00BL7")},
                                                     {"SerialNumber", S("0025_38B2_21C3_4E5F.")},
                                                     {"Size", U(512105932800)},
                                                     {"InterfaceType", S("SCSI")},
                                                     {"MediaType", S("Fixed hard disk media")},
                                                     {"Partitions", U(4)}}};
    // 0x61100 has bit 0x1000 set and bit 0x10 clear, giving active and up to date. 0x60110 is the
    // reverse, giving inactive and out of date.
    f.answers["AntiVirusProduct"] = std::vector<Row>{
        {{"DisplayName", S("Windows Defender")}, {"ProductState", U(0x61100)}},
        {{"DisplayName", S("Other AV")}, {"ProductState", I(0x60110)}},
    };
    return f;
}

// These fragments carry no comma at either end, as fullJSON() adds the separators. The failure
// test also searches for them whole, so each must appear in the full text exactly as written here.
const char* const kHost =
    R"("host":{"hostname":"PC-FINANCEIRO-02","domain":"EMPRESA","manufacturer":"LENOVO","model":"20XW0055BR",)"
    R"("serial":"PF2ABCDE","logged_user":"EMPRESA\\maria"})";
// This section is filled by two queries: the last three keys come from the licence query and stay
// when the operating system query fails.
const char* const kOS =
    R"("os":{"caption":"Microsoft Windows 11 Pro","version":"10.0.22631","build":"22631","architecture":"64 bits",)"
    R"("installed_at":"2023-09-05T14:15:16-03:00","last_boot_at":"2024-06-01T08:30:00.5-03:00",)"
    R"("ativado":true,"licenca_nome":"Windows(R), Professional edition","licenca_canal":"Retail"})";
const char* const kCPU =
    R"("cpu":{"name":"13th Gen Intel(R) Core(TM) i5-1345U","cores":10,"threads":12,"clock_mhz":1600,)"
    R"("manufacturer":"GenuineIntel"})";
// Three queries meet here: total_mb comes from the computer system, slots_total from the memory
// arrays, and the rest from the modules.
const char* const kMemory =
    R"("memory":{"total_mb":16384,"slots_total":4,"slots_used":2,"modules":[)"
    R"({"slot":"DIMM 0","capacity_mb":8192,"speed_mhz":3200,"manufacturer":"Samsung",)"
    R"("part_number":"M471A1K43DB1-CWE","tipo":"DDR4"},)"
    R"({"slot":"DIMM 1","capacity_mb":8192,"speed_mhz":3200,"manufacturer":"Micron",)"
    R"("part_number":"4ATF1G64HZ-3G2E2","tipo":"DDR4"}]})";
const char* const kVolumes =
    R"("volumes":[{"volume":"C:","label":"Sistema","file_system":"NTFS","total_bytes":511101235200,)"
    R"("free_bytes":201326592000},{"volume":"D:","file_system":"NTFS","total_bytes":1000202039296,"free_bytes":0}])";
const char* const kDrives =
    R"("drives":[{"model":"SAMSUNG MZVL2512HCJQ-00BL7","serial":"0025_38B2_21C3_4E5F.","size_bytes":512105932800,)"
    R"("interface":"SCSI","media_type":"Fixed hard disk media","particoes":4}])";
const char* const kAntivirus = R"("antivirus":[{"name":"Windows Defender","ativo":true,"atualizado":true},)"
                               R"({"name":"Other AV","ativo":false,"atualizado":false}])";

// The fragments follow the encoder's key order. There is no "erros" key when nothing failed, and
// the closing brace comes last so that a test can take it off and append one.
std::string fullJSON() {
    return std::string(R"({"collected_at":"T",)") + kHost + "," + kOS + "," + kCPU + "," + kMemory + "," +
           kVolumes + "," + kDrives + "," + kAntivirus + "}";
}

const Time kCollectedAt = Time::FromUnix(1'740'837'909, 0);  // 2025-03-01T14:05:09Z

// The clock the collections read, fixed at kCollectedAt.
Clock& clock() {
    // A function-local static is built on first use and lives until the program ends, so the
    // returned reference stays valid. All the tests share it, and none of them may move it.
    static test::FakeClock fixed{kCollectedAt};
    return fixed;
}

// Differs from the name in the machine's rows, so a result shows which of the two was used.
Result<std::string> osHost() {
    return std::string("os-host");
}

void replaceOnce(std::string& s, const std::string& from, const std::string& to) {
    // Replaces the first match only. A failed ASSERT leaves just this helper, so the caller goes
    // on with the text unchanged and its comparison fails as well.
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

TEST(CollectInventory, FillsEveryFieldFromTheTenQueries) {
    FakeSource f = windowsMachine();
    const Inventory inv = CollectInventory(Context::Background(), f, osHost, clock());

    EXPECT_EQ(EncodeWithoutTime(inv), fullJSON());
    EXPECT_TRUE(inv.collectedAt.Equal(kCollectedAt)) << inv.collectedAt.RFC3339Nano();
    // The time is kept in UTC, so its offset must be zero; Equal above compares instants and would
    // not notice another zone.
    EXPECT_EQ(inv.collectedAt.Offset(), 0);
    const std::vector<std::string> want = {
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one query, split over lines
        "root\\cimv2: SELECT Name, Domain, Manufacturer, Model, UserName, TotalPhysicalMemory FROM "
        "Win32_ComputerSystem",
        "root\\cimv2: SELECT SerialNumber FROM Win32_BIOS",
        "root\\cimv2: SELECT Caption, Version, BuildNumber, OSArchitecture, InstallDate, LastBootUpTime FROM "
        "Win32_OperatingSystem",
        "root\\cimv2: SELECT Name, LicenseStatus, PartialProductKey, ProductKeyChannel FROM "
        "SoftwareLicensingProduct WHERE PartialProductKey IS NOT NULL",
        "root\\cimv2: SELECT Name, Manufacturer, NumberOfCores, NumberOfLogicalProcessors, MaxClockSpeed "
        "FROM "
        "Win32_Processor",
        "root\\cimv2: SELECT MemoryDevices FROM Win32_PhysicalMemoryArray",
        "root\\cimv2: SELECT DeviceLocator, Capacity, Speed, Manufacturer, PartNumber, SMBIOSMemoryType FROM "
        "Win32_PhysicalMemory",
        "root\\cimv2: SELECT DeviceID, VolumeName, FileSystem, Size, FreeSpace FROM Win32_LogicalDisk WHERE "
        "DriveType = 3",
        "root\\cimv2: SELECT Model, SerialNumber, Size, InterfaceType, MediaType, Partitions FROM "
        "Win32_DiskDrive",
        "root\\SecurityCenter2: SELECT DisplayName, ProductState FROM AntiVirusProduct",
    };
    // Compares text and order exactly, so adding, renaming or moving a property in a query has to
    // be repeated in the list above. The order matters to the time-limit test too, which expects a
    // prefix of it.
    EXPECT_EQ(f.asked, want);
}

TEST(CollectInventory, AFailedQueryLeavesItsNoteAndEverythingElse) {
    // Each change is a piece of the full JSON and what replaces it once the query has failed. A
    // failure can reach beyond its own section, as the first case shows with the host and the
    // memory total.
    struct Case {
        const char* cls;
        const char* label;
        std::vector<std::pair<std::string, std::string>> changes;  // applied to the full JSON
    };
    const Case cases[] = {
        // The name falls back to the system's host name; the memory total came from the same query.
        {"Win32_ComputerSystem",
         "sistema",
         {{kHost, R"("host":{"hostname":"os-host","serial":"PF2ABCDE"})"},
          {R"("total_mb":16384)", R"("total_mb":0)"}}},
        {"Win32_BIOS", "bios", {{R"(,"serial":"PF2ABCDE")", ""}}},
        {"Win32_OperatingSystem",
         "sistema operacional",
         {{kOS,
           R"("os":{"ativado":true,"licenca_nome":"Windows(R), Professional edition","licenca_canal":"Retail"})"}}},
        {"SoftwareLicensingProduct",
         "ativação do Windows",
         {{R"(,"ativado":true,"licenca_nome":"Windows(R), Professional edition","licenca_canal":"Retail")",
           ""}}},
        {"Win32_Processor", "processador", {{kCPU, R"("cpu":{})"}}},
        {"Win32_PhysicalMemoryArray", "slots de memória", {{R"("slots_total":4,)", ""}}},
        // The step stops: no modules and none counted, while the slot count stays.
        {"Win32_PhysicalMemory",
         "módulos de memória",
         {{kMemory, R"("memory":{"total_mb":16384,"slots_total":4,"slots_used":0,"modules":null})"}}},
        {"Win32_LogicalDisk", "volumes", {{kVolumes, R"("volumes":null)"}}},
        {"Win32_DiskDrive", "discos físicos", {{kDrives, R"("drives":null)"}}},
        // As on a server edition of Windows, or under Wine, without the security centre.
        {"AntiVirusProduct", "antivírus", {{kAntivirus, R"("antivirus":null)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        FakeSource f = windowsMachine();
        // Only this class fails; the other nine keep their good answers, so any further difference
        // in the result is a side effect of the failure.
        f.answers[c.cls] = Fail(Error("Invalid namespace (0x8004100E)"));
        const Inventory inv = CollectInventory(Context::Background(), f, osHost, clock());

        std::string want = fullJSON();
        for (const auto& [from, to] : c.changes) replaceOnce(want, from, to);
        // Takes off the closing brace so that the list of notes can go in as the last key. For
        // Win32_BIOS the text then ends in "erros":["bios: Invalid namespace (0x8004100E)"]}. The
        // delimiter j is needed because the message has a closing parenthesis right before a
        // quote.
        want.pop_back();
        want += std::string(R"(,"erros":[")") + c.label + R"j(: Invalid namespace (0x8004100E)"]})j";
        EXPECT_EQ(EncodeWithoutTime(inv), want);
        EXPECT_EQ(f.asked.size(), 10U) << "a failure ends neither its step nor the collection";
    }
}

// Checks that the context is looked at between steps and not between the queries of one step.
TEST(CollectInventory, TheTimeLimitIsTestedBetweenStepsOnly) {
    // The same order as the ten queries of the full collection; each case expects the first
    // `queries` entries of it.
    const std::vector<std::string> order = {
        "Win32_ComputerSystem",     "Win32_BIOS",        "Win32_OperatingSystem",
        "SoftwareLicensingProduct", "Win32_Processor",   "Win32_PhysicalMemoryArray",
        "Win32_PhysicalMemory",     "Win32_LogicalDisk", "Win32_DiskDrive",
        "AntiVirusProduct",
    };
    // The three flags before `note` tell whether the section holds a list at all; a section that
    // was not reached has no value. For example, ending the context during the sixth query, the
    // memory arrays, still lets the seventh run, because the modules belong to the same step, so
    // `modules` is true and 7 queries are made.
    struct Case {
        const char* cancelAfter;  // the context ends while this query runs
        std::size_t queries;      // how many queries run in all
        bool modules, volumes, antivirus, note;
    };
    const Case cases[] = {
        // The host step's second query still runs: a step that has begun is finished.
        {"Win32_ComputerSystem", 2, false, false, false, true},
        {"SoftwareLicensingProduct", 4, false, false, false, true},
        {"Win32_PhysicalMemoryArray", 7, true, false, false, true},
        {"Win32_DiskDrive", 9, true, true, false, true},
        // The last step is never cut and nothing follows it to be skipped.
        {"AntiVirusProduct", 10, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAfter);
        FakeSource f = windowsMachine();
        auto scope = WithCancel(Context::Background());
        // The source calls this before it looks up the answer, so the context ends while the query
        // is still running and its rows are returned all the same. The lambda refers to scope,
        // which therefore has to live as long as the collection.
        f.afterQuery = [&](const Query& q) {
            if (q.className == c.cancelAfter) scope.Cancel();
        };
        const Inventory inv = CollectInventory(scope.Ctx(), f, osHost, clock());
        EXPECT_EQ(f.classes, std::vector<std::string>(order.begin(), order.begin() + c.queries));
        EXPECT_EQ(inv.memory.modules.has_value(), c.modules);
        EXPECT_EQ(inv.volumes.has_value(), c.volumes);
        EXPECT_EQ(inv.antivirus.has_value(), c.antivirus);
        // The serial number comes from the second query, so finding it in every case shows that
        // the host step was completed even when the context ended during its first query.
        EXPECT_EQ(inv.host.serial, "PF2ABCDE");
        if (c.note) {
            // The time note must be the only one: skipped queries are not reported one by one.
            EXPECT_EQ(inv.erros, std::vector<std::string>{std::string(kNotaTempoEsgotado)});
        } else {
            EXPECT_TRUE(inv.erros.empty());
        }
    }
}

TEST(CollectInventory, TheTimeNoteComesAfterTheFailureNotes) {
    FakeSource f = windowsMachine();
    // The BIOS query both fails and ends the context, so the two notes arise at the same point and
    // their order can be checked.
    f.answers["Win32_BIOS"] = Fail(Error("falhou"));
    auto scope = WithCancel(Context::Background());
    f.afterQuery = [&](const Query& q) {
        if (q.className == "Win32_BIOS") scope.Cancel();
    };
    const Inventory inv = CollectInventory(scope.Ctx(), f, osHost, clock());
    EXPECT_EQ(inv.erros, (std::vector<std::string>{"bios: falhou", std::string(kNotaTempoEsgotado)}));
}

TEST(CollectInventory, AnExpiredContextRunsNoStep) {
    FakeSource f = windowsMachine();
    // With a timeout of zero the context has ended before the collection starts, so even the first
    // step is not begun.
    auto scope = WithTimeout(Context::Background(), Duration::zero());
    // The host name fallback belongs to the skipped step, so it must not be called either,
    // although it needs no query.
    bool askedHost = false;
    const Inventory inv = CollectInventory(
        scope.Ctx(), f,
        [&]() -> Result<std::string> {
            askedHost = true;
            return std::string("os-host");
        },
        clock());
    EXPECT_TRUE(f.asked.empty());
    EXPECT_FALSE(askedHost);
    // Lists that were not collected are null, which sets them apart from the empty lists of
    // queries that ran and found nothing. The host name is still written, as an empty string.
    EXPECT_EQ(EncodeWithoutTime(inv),
              R"({"collected_at":"T","host":{"hostname":""},"os":{},"cpu":{},)"
              R"("memory":{"total_mb":0,"slots_used":0,"modules":null},"volumes":null,"drives":null,)"
              R"("antivirus":null,"erros":["coleta interrompida por tempo esgotado"]})");
    // The collection time is set even when no step ran.
    EXPECT_FALSE(inv.collectedAt.IsZero());
}

TEST(CollectInventory, HostNameFallsBackToTheSystemName) {
    // `systemAsked` tells whether the fallback is expected to be called: it must be left alone
    // when the query gives a usable name.
    struct Case {
        const char* name;
        Result<std::vector<Row>> answer;
        Result<std::string> system;
        const char* want;
        bool systemAsked;
    };
    // A name made only of white space counts as missing once trimmed, just like a null, an absent
    // row or a failed query. If the system name fails as well, the host name stays empty.
    const Case cases[] = {
        {"name given, trimmed", std::vector<Row>{{{"Name", S(" pc-01\t")}}}, std::string("os-host"), "pc-01",
         false},
        {"blank name", std::vector<Row>{{{"Name", S("   ")}}}, std::string("os-host"), "os-host", true},
        {"null name", std::vector<Row>{{{"Name", Value{}}}}, std::string("os-host"), "os-host", true},
        {"no instance", std::vector<Row>{}, std::string("os-host"), "os-host", true},
        {"query failed", Fail(Error("x")), std::string("os-host"), "os-host", true},
        {"system name fails too: ignored", Fail(Error("x")), Fail(Error("sem nome")), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource f;
        f.answers["Win32_ComputerSystem"] = c.answer;
        bool asked = false;
        const Inventory inv = CollectInventory(
            Context::Background(), f,
            [&] {
                asked = true;
                return c.system;
            },
            clock());
        EXPECT_EQ(inv.host.hostname, c.want);
        EXPECT_EQ(asked, c.systemAsked);
        // Only the failed query leaves a note; the fallback's own failure does not.
        EXPECT_EQ(inv.erros.size(), c.answer ? 0U : 1U);
    }
}

TEST(CollectInventory, TheFirstWindowsLicenceIsUsed) {
    // Activated and on a retail key, so nothing but its name can rule it out as the Windows
    // licence.
    const Row office = {{"Name", S("Office 19, Office19ProPlus2019R_Retail edition")},
                        {"LicenseStatus", U(1)},
                        {"ProductKeyChannel", S("Retail")}};
    struct Case {
        const char* name;
        std::vector<Row> rows;
        // No value means that no Windows licence was found; false means that one was found with a
        // status other than 1.
        std::optional<bool> ativado;
        const char* nome;
        const char* canal;
    };
    // The match on the name ignores case, as "WINDOWS(R)" shows, and the name and channel are
    // trimmed. In the notification case the second licence has status 1, yet the first one wins
    // with status 5, so the result is "not activated".
    const Case cases[] = {
        {"only Office", {office}, std::nullopt, "", ""},
        {"no licence with a key", {}, std::nullopt, "", ""},
        {"Office before Windows",
         {office,
          {{"Name", S(" Windows(R), Professional edition ")},
           {"LicenseStatus", U(1)},
           {"ProductKeyChannel", S(" OEM:DM ")}}},
         true,
         "Windows(R), Professional edition",
         "OEM:DM"},
        // The first among Windows licences wins, activated or not; other statuses are "not activated".
        {"first Windows licence, in notification",
         {{{"Name", S("WINDOWS(R), Core edition")},
           {"LicenseStatus", U(5)},
           {"ProductKeyChannel", S("Retail")}},
          {{"Name", S("Windows(R), Professional edition")}, {"LicenseStatus", U(1)}}},
         false,
         "WINDOWS(R), Core edition",
         "Retail"},
        {"status absent counts as 0",
         {{{"Name", S("Windows(R), Enterprise edition")}, {"ProductKeyChannel", S("Volume:MAK")}}},
         false,
         "Windows(R), Enterprise edition",
         "Volume:MAK"},
        {"a licence without a name is passed over",
         {{{"Name", Value{}}, {"LicenseStatus", U(1)}},
          {{"Name", S("Windows(R), Education edition")}, {"LicenseStatus", I(1)}}},
         true,
         "Windows(R), Education edition",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource f;
        f.answers["SoftwareLicensingProduct"] = c.rows;
        const Inventory inv = CollectInventory(Context::Background(), f, osHost, clock());
        EXPECT_EQ(inv.os.ativado, c.ativado);
        EXPECT_EQ(inv.os.licencaNome, c.nome);
        EXPECT_EQ(inv.os.licencaCanal, c.canal);
    }
}

TEST(CollectInventory, AModuleWithLittleKnownKeepsOnlyItsCapacity) {
    FakeSource f;
    // The first capacity is 4294967296 / 1048576 = 4096 MB, while the blank slot, the null speed
    // and the type 0 are left out. The second capacity arrives as text, which the number reader
    // does not convert, so it becomes 0, and type 34 still gives "DDR5". Both rows count as used
    // slots.
    f.answers["Win32_PhysicalMemory"] = std::vector<Row>{
        {{"DeviceLocator", S("  ")},
         {"Capacity", U(4294967296)},
         {"Speed", Value{}},
         {"SMBIOSMemoryType", U(0)}},
        {{"Capacity", S("8589934592")}, {"SMBIOSMemoryType", U(34)}},
    };
    const Inventory inv = CollectInventory(Context::Background(), f, osHost, clock());
    const std::string json = EncodeWithoutTime(inv);
    EXPECT_NE(json.find(R"("slots_used":2,"modules":[{"capacity_mb":4096},{"capacity_mb":0,"tipo":"DDR5"}])"),
              std::string::npos)
        << json;
    // Queries that found nothing give empty lists, not null, and no notes.
    EXPECT_NE(json.find(R"("volumes":[],"drives":[],"antivirus":[]})"), std::string::npos) << json;
}

TEST(InventoryValues, TextoAndNumeros) {
    // One property for each kind of value a row can hold, plus the limits of 32 and 64 bits.
    const Row r = {
        {"text", S(" \t a b \r\n")},
        {"null", Value{}},
        {"u", U(42)},
        {"i", I(7)},
        {"negative", I(-1)},
        {"u32max", U(4294967295)},
        {"above32", U(4294967296)},
        {"u64max", U(std::numeric_limits<std::uint64_t>::max())},
        {"bool", Value{true}},
        {"digits", S("123")},
    };
    // The readers do not fail: a property that is missing, null or of the wrong type gives an
    // empty text or 0. Callers therefore cannot tell a true 0 from an absent number.
    struct Case {
        const char* property;
        const char* texto;
        std::uint32_t n32;
        std::uint64_t n64;
    };
    // A number too large for 32 bits becomes 0 and is not cut down. Cutting 4294967296 would also
    // give 0, so it is the 64-bit maximum, which would be cut to 4294967295, that tells the two
    // apart. Likewise -1 gives 0 and does not wrap round to a huge number.
    const Case cases[] = {
        {"text", "a b", 0, 0},
        {"null", "", 0, 0},
        {"missing", "", 0, 0},
        {"u", "", 42, 42},
        {"i", "", 7, 7},
        {"negative", "", 0, 0},
        {"u32max", "", 4294967295U, 4294967295U},
        {"above32", "", 0, 4294967296U},
        {"u64max", "", 0, std::numeric_limits<std::uint64_t>::max()},
        {"bool", "", 0, 0},
        // Numbers that travel as text are turned into numbers by the source, not here.
        {"digits", "123", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(texto(r, c.property), c.texto);
        EXPECT_EQ(numero32(r, c.property), c.n32);
        EXPECT_EQ(numero64(r, c.property), c.n64);
    }
}

TEST(InventoryValues, MemoryTypeNames) {
    // A code without a name gives an empty text, which leaves "tipo" out of the JSON. The codes
    // 20, 25 and 35 lie next to named ones and catch a table that is off by one.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {18, "DDR"}, {19, "DDR2"}, {24, "DDR3"}, {26, "DDR4"}, {34, "DDR5"},     {0, ""},
        {2, ""},     {20, ""},     {25, ""},     {35, ""},     {0xFFFFFFFF, ""},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(MemoryTypeName(code), name) << code;
}

TEST(InventoryValues, ProductStateBits) {
    struct Case {
        std::uint32_t state;
        bool ativo, atualizado;
    };
    // Bit 0x1000 stands for active, and bit 0x10 for out of date. So 0 is inactive but up to date,
    // and 0x1010 is active and out of date.
    const Case cases[] = {
        {397312, true, true},   // 0x61000
        {393472, false, true},  // 0x60100
        {397328, true, false},  // 0x61010
        {0, false, true},      {0xFFFFFFFF, true, false}, {0x1010, true, false},
    };
    for (const auto& c : cases) {
        const AntivirusInfo a = AntivirusFromState("av", c.state);
        EXPECT_EQ(a.ativo, c.ativo) << c.state;
        EXPECT_EQ(a.atualizado, c.atualizado) << c.state;
    }
}

TEST(InventoryValues, WMIDateTime) {
    struct Case {
        const char* text;
        const char* rfc3339;  // nullptr: not a point in time
        const char* utc;
    };
    // The offset is in minutes and the clock fields are local time: +330 is 5 h 30 min, so 10:30
    // at +05:30 is 05:00 UTC. With +999, or 16 h 39 min, the UTC time falls on the day before, at
    // 17:51. The rejected texts have a wrong length, a wrong separator, a field that is out of
    // range or white space in front.
    const Case cases[] = {
        {"20240115103000.000000-180", "2024-01-15T10:30:00-03:00", "2024-01-15T13:30:00Z"},
        {"20240115103000.000000+000", "2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z"},
        {"20240115103000.000000-000", "2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z"},
        {"20240115103000.123456+330", "2024-01-15T10:30:00.123456+05:30", "2024-01-15T05:00:00.123456Z"},
        {"20231231233000.000000-060", "2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"},
        {"20240229000000.000000+000", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"20240115103000.000000+1439", nullptr, nullptr},  // one digit too many
        {"20240115103000.000000+999", "2024-01-15T10:30:00+16:39", "2024-01-14T17:51:00Z"},
        {"", nullptr, nullptr},
        {"20240115103000.000000", nullptr, nullptr},
        {"20240115103000.000000-18", nullptr, nullptr},
        {"20240115103000,000000+000", nullptr, nullptr},
        {"2024011510300.0000000+000", nullptr, nullptr},
        {"20241315103000.000000+000", nullptr, nullptr},  // month 13
        {"20230229103000.000000+000", nullptr, nullptr},  // not a leap year
        {"20240115243000.000000+000", nullptr, nullptr},
        {"20240115103060.000000+000", nullptr, nullptr},
        {"00000000000000.000000+000", nullptr, nullptr},  // WMI's "no date"
        {"********103000.000000+000", nullptr, nullptr},  // interval or unknown fields
        {"20240115103000.000000:000", nullptr, nullptr},
        {" 20240115103000.000000+000", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = ParseWMIDateTime(c.text);
        ASSERT_EQ(t.has_value(), c.rfc3339 != nullptr);
        // Must come before the comparisons below: a rejected text has no time to read, and its
        // expected strings are null pointers.
        if (!t) continue;
        // The time keeps the offset it was written with; the next line checks separately that it
        // is the right instant.
        EXPECT_EQ(t->RFC3339Nano(), c.rfc3339);
        EXPECT_EQ(t->UTC().RFC3339Nano(), c.utc);
    }
}

}  // namespace
}  // namespace vorn::collector
