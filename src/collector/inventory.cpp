/*
 * Gathers a machine inventory through WMI-style queries and turns it into JSON. CollectInventory
 * fills one working record by running a fixed series of steps; a step sends queries to the
 * QuerySource and reads the returned rows through the tolerant converters in `detail`. A failed
 * query becomes a text note instead of an error, so the result may be partial, and the notes end
 * up in the inventory's `erros`. EncodeInventory works on the finished record alone and keeps "not
 * read" apart from "read and empty" for the lists.
 */
#include "collector/inventory.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <map>
#include <utility>

#include "base/text.hpp"

namespace vorn::collector {

using detail::AntivirusFromState;
using detail::MemoryTypeName;
using detail::numero32;
using detail::numero64;
using detail::ParseWMIDateTime;
using detail::texto;

// Properties, class and condition go in verbatim, so they must already be valid query text and
// `properties` needs at least one name. {"Name", "Domain"} on Win32_ComputerSystem gives "SELECT
// Name, Domain FROM Win32_ComputerSystem". The namespace is not part of the text; whoever runs the
// query takes it from `ns`.
std::string Query::Text() const {
    std::string out = "SELECT ";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) out += ", ";
        out += properties[i];
    }
    out += " FROM ";
    out += className;
    if (!where.empty()) {
        out += " WHERE ";
        out += where;
    }
    return out;
}

// A missing property, a value that is not a string and a blank string all come back as empty, so
// callers cannot tell them apart. The result is a copy and does not depend on the row.
std::string detail::texto(const Row& row, std::string_view property) {
    auto it = row.find(property);
    if (it == row.end()) return {};
    const auto* s = std::get_if<std::string>(&it->second);
    return s == nullptr ? std::string() : std::string(TrimSpace(*s));
}

// Accepts either integer alternative of the row's value. A missing property, a negative number or
// a number held as text gives 0; text is not parsed here.
std::uint64_t detail::numero64(const Row& row, std::string_view property) {
    auto it = row.find(property);
    if (it == row.end()) return 0;
    if (const auto* u = std::get_if<std::uint64_t>(&it->second)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&it->second))
        return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
    return 0;
}

// A value that does not fit becomes 0, meaning unknown, rather than being cut: 4294967297 would
// otherwise turn into a believable 1.
std::uint32_t detail::numero32(const Row& row, std::string_view property) {
    const std::uint64_t v = numero64(row, property);
    return v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
}

// A type that is not in the table gives an empty view, which leaves the key out of the JSON. The
// views point at string literals, so they stay valid after the call.
std::string_view detail::MemoryTypeName(std::uint32_t smbiosType) {
    static const std::map<std::uint32_t, std::string_view> names = {
        {18, "DDR"}, {19, "DDR2"}, {24, "DDR3"}, {26, "DDR4"}, {34, "DDR5"},
    };
    auto it = names.find(smbiosType);
    return it == names.end() ? std::string_view() : it->second;
}

// The two flags have opposite senses: bit 0x1000 set means active, while bit 0x10 set means out of
// date. For example, 0x41000 reads as active and up to date, and 0x41010 as active but not up to
// date.
AntivirusInfo detail::AntivirusFromState(std::string name, std::uint32_t productState) {
    return AntivirusInfo{.name = std::move(name),
                         .ativo = (productState & 0x1000U) != 0,
                         .atualizado = (productState & 0x10U) == 0};
}

// Rewrites the value as RFC 3339 text and lets that reader do the rest.
// "20250301110509.000000-180" becomes "2025-03-01T11:05:09.000000-03:00", which is 14:05:09 UTC.
std::optional<Time> detail::ParseWMIDateTime(std::string_view s) {
    // yyyymmddHHMMSS.ffffff, then the offset from UTC as a sign and three digits of minutes. Interval values
    // and unknown fields (asterisks) are not points in time.
    constexpr std::size_t kLength = 25;
    // The length is tested first, because the fixed positions read after it, here and below, exist
    // only in a text of exactly 25 characters.
    if (s.size() != kLength || s[14] != '.' || (s[21] != '+' && s[21] != '-')) return std::nullopt;
    // With digits proven everywhere but at the dot and the sign, the arithmetic on the offset
    // below needs no checks of its own.
    for (std::size_t i = 0; i < kLength; ++i) {
        if (i == 14 || i == 21) continue;
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    }
    // The offset is a plain count of minutes, not hours and minutes: "180" gives 180, split below
    // into 180 / 60 = 3 and 180 % 60 = 0. The sign is carried over separately from position 21.
    const int minutes = (s[22] - '0') * 100 + (s[23] - '0') * 10 + (s[24] - '0');
    // The range checks (month, day, hour, minute, second) are those of the RFC 3339 reader.
    auto t = ParseRFC3339(fmt::format("{}-{}-{}T{}:{}:{}.{}{}{:02}:{:02}", s.substr(0, 4), s.substr(4, 2),
                                      s.substr(6, 2), s.substr(8, 2), s.substr(10, 2), s.substr(12, 2),
                                      s.substr(15, 6), s[21], minutes / 60, minutes % 60));
    if (!t) return std::nullopt;
    return *t;
}

namespace {

// Shorthand for the steps below; the namespace is given only where a class lives outside the
// default one.
Query wmi(std::string className, std::vector<std::string> properties, std::string where = {},
          std::string_view ns = kDefaultNamespace) {
    return Query{.className = std::move(className),
                 .properties = std::move(properties),
                 .where = std::move(where),
                 .ns = std::string(ns)};
}

// The working record of one collection: the inventory being filled and the failure notes.
class coleta {
  public:
    // Keeps references only, so both arguments must outlive the record. `hostname` may be an empty
    // function; host() tests it before calling.
    coleta(QuerySource& source, const std::function<Result<std::string>()>& hostname)
        : source_(source), hostname_(hostname) {}

    Inventory inv;
    // Failure notes in the order they happened, held apart from `inv` until the collection ends.
    std::vector<std::string> notas;

    // Fills the host section and also the total memory, which comes from the same row; memoria()
    // adds the slots and modules later.
    void host() {
        if (auto rows =
                consultar("sistema", wmi("Win32_ComputerSystem", {"Name", "Domain", "Manufacturer", "Model",
                                                                  "UserName", "TotalPhysicalMemory"}));
            rows && !rows->empty()) {
            const Row& r = rows->front();
            inv.host.hostname = texto(r, "Name");
            inv.host.domain = texto(r, "Domain");
            inv.host.manufacturer = texto(r, "Manufacturer");
            inv.host.model = texto(r, "Model");
            inv.host.loggedUser = texto(r, "UserName");
            // Bytes to units of 1024 * 1024, rounded down: 17050000000 >> 20 is 16260.
            inv.memory.totalMB = numero64(r, "TotalPhysicalMemory") >> 20;
        }
        // Covers a failed query, an empty result and a blank name alike. If the fallback fails
        // too, the name stays empty and no further note is made.
        if (inv.host.hostname.empty() && hostname_) {
            if (auto name = hostname_()) inv.host.hostname = *name;
        }
        // Asked for even when the first query failed, so one failure does not cost the serial
        // number.
        if (auto rows = consultar("bios", wmi("Win32_BIOS", {"SerialNumber"})); rows && !rows->empty()) {
            inv.host.serial = texto(rows->front(), "SerialNumber");
        }
    }

    void sistemaOperacional() {
        auto rows = consultar(
            "sistema operacional",
            wmi("Win32_OperatingSystem",
                {"Caption", "Version", "BuildNumber", "OSArchitecture", "InstallDate", "LastBootUpTime"}));
        // A failed query has already left its note in consultar(); a query that succeeds with no
        // rows leaves the section untouched without a note.
        if (!rows || rows->empty()) return;
        const Row& r = rows->front();
        inv.os.caption = texto(r, "Caption");
        inv.os.version = texto(r, "Version");
        inv.os.build = texto(r, "BuildNumber");
        inv.os.architecture = texto(r, "OSArchitecture");
        // A date that is missing or does not parse stays unset, and its key is then left out of
        // the JSON.
        inv.os.installedAt = ParseWMIDateTime(texto(r, "InstallDate"));
        inv.os.lastBootAt = ParseWMIDateTime(texto(r, "LastBootUpTime"));
    }

    void ativacao() {
        // Only licences with a product key installed; Office and other products share the class, so the
        // first whose name mentions Windows is taken.
        auto rows = consultar("ativação do Windows",
                              wmi("SoftwareLicensingProduct",
                                  {"Name", "LicenseStatus", "PartialProductKey", "ProductKeyChannel"},
                                  "PartialProductKey IS NOT NULL"));
        // When the query fails or no row matches, `ativado` stays unset, which means unknown and
        // is different from false.
        if (!rows) return;
        for (const Row& r : *rows) {
            // An own copy, since it is moved into the inventory once the row is chosen.
            std::string name = texto(r, "Name");
            if (!ContainsASCIIFold(name, "windows")) continue;
            inv.os.ativado = numero32(r, "LicenseStatus") == 1;  // 1: licensed
            inv.os.licencaNome = std::move(name);
            inv.os.licencaCanal = texto(r, "ProductKeyChannel");
            return;
        }
    }

    void processador() {
        auto rows =
            consultar("processador", wmi("Win32_Processor", {"Name", "Manufacturer", "NumberOfCores",
                                                             "NumberOfLogicalProcessors", "MaxClockSpeed"}));
        if (!rows || rows->empty()) return;
        // A machine with several processor packages reports the first.
        const Row& r = rows->front();
        inv.cpu.name = texto(r, "Name");
        inv.cpu.manufacturer = texto(r, "Manufacturer");
        inv.cpu.cores = numero32(r, "NumberOfCores");
        inv.cpu.threads = numero32(r, "NumberOfLogicalProcessors");
        inv.cpu.clockMHz = numero32(r, "MaxClockSpeed");
    }

    void memoria() {
        // Slots are added up over the arrays: two arrays of 2 devices count as 4. A failure here
        // does not stop the module query below.
        if (auto arrays =
                consultar("slots de memória", wmi("Win32_PhysicalMemoryArray", {"MemoryDevices"}))) {
            for (const Row& r : *arrays) inv.memory.slotsTotal += numero32(r, "MemoryDevices");
        }
        auto rows = consultar("módulos de memória", wmi("Win32_PhysicalMemory",
                                                        {"DeviceLocator", "Capacity", "Speed", "Manufacturer",
                                                         "PartNumber", "SMBIOSMemoryType"}));
        // Leaves `modules` unset, so the list is written as null instead of as an empty array.
        if (!rows) return;
        std::vector<MemoryModule> modules;
        modules.reserve(rows->size());
        for (const Row& r : *rows) {
            modules.push_back(
                MemoryModule{.slot = texto(r, "DeviceLocator"),
                             .capacityMB = numero64(r, "Capacity") >> 20,
                             .speedMHz = numero32(r, "Speed"),
                             .manufacturer = texto(r, "Manufacturer"),
                             .partNumber = texto(r, "PartNumber"),
                             .tipo = std::string(MemoryTypeName(numero32(r, "SMBIOSMemoryType")))});
        }
        // Counted before the move on the next line, which empties the local vector.
        inv.memory.slotsUsed = static_cast<int>(modules.size());
        inv.memory.modules = std::move(modules);
    }

    void armazenamento() {
        // DriveType 3: local fixed disks.
        if (auto rows =
                consultar("volumes", wmi("Win32_LogicalDisk",
                                         {"DeviceID", "VolumeName", "FileSystem", "Size", "FreeSpace"},
                                         "DriveType = 3"))) {
            // Built locally and assigned after a successful query only, so a query without rows
            // gives a present but empty list and a failed one leaves the list unset.
            std::vector<VolumeInfo> volumes;
            for (const Row& r : *rows) {
                // DeviceID as given: it names the volume and is not trimmed.
                auto id = r.find("DeviceID");
                const auto* device = id == r.end() ? nullptr : std::get_if<std::string>(&id->second);
                volumes.push_back(VolumeInfo{.volume = device == nullptr ? std::string() : *device,
                                             .label = texto(r, "VolumeName"),
                                             .fileSystem = texto(r, "FileSystem"),
                                             .totalBytes = numero64(r, "Size"),
                                             .freeBytes = numero64(r, "FreeSpace")});
            }
            inv.volumes = std::move(volumes);
        }
        // Independent of the volume query: either list can be present without the other.
        if (auto rows = consultar("discos físicos",
                                  wmi("Win32_DiskDrive", {"Model", "SerialNumber", "Size", "InterfaceType",
                                                          "MediaType", "Partitions"}))) {
            std::vector<DriveInfo> drives;
            for (const Row& r : *rows) {
                drives.push_back(DriveInfo{.model = texto(r, "Model"),
                                           .serial = texto(r, "SerialNumber"),
                                           .sizeBytes = numero64(r, "Size"),
                                           .interfaceType = texto(r, "InterfaceType"),
                                           .mediaType = texto(r, "MediaType"),
                                           .particoes = numero32(r, "Partitions")});
            }
            inv.drives = std::move(drives);
        }
    }

    void antivirus() {
        auto rows = consultar("antivírus", wmi("AntiVirusProduct", {"DisplayName", "ProductState"}, {},
                                               kSecurityCenterNamespace));
        if (!rows) return;
        std::vector<AntivirusInfo> products;
        for (const Row& r : *rows) {
            products.push_back(AntivirusFromState(texto(r, "DisplayName"), numero32(r, "ProductState")));
        }
        inv.antivirus = std::move(products);
    }

  private:
    // A note reads "label: error text", so the label is what tells a reader of `erros` which part
    // is incomplete.
    void falhou(std::string_view label, const Error& err) {
        notas.push_back(fmt::format("{}: {}", label, err));
    }

    // The one way the steps reach the source. An empty optional means the query failed and is
    // already noted, so callers just skip their part; an empty vector means it succeeded and found
    // nothing.
    std::optional<std::vector<Row>> consultar(std::string_view label, const Query& q) {
        auto rows = source_.Run(q);
        if (!rows) {
            falhou(label, rows.error());
            return std::nullopt;
        }
        return std::move(*rows);
    }

    QuerySource& source_;
    // A reference to the caller's function object, not a copy; that is enough because the record
    // lives only inside CollectInventory.
    const std::function<Result<std::string>()>& hostname_;
};

// Key and value are written together or not at all, since a key without a value would break the
// object. The two helpers below follow the same rule.
void writeTime(JsonText& w, std::string_view key, const std::optional<Time>& t) {
    if (!t) return;
    w.Key(key);
    w.String(t->RFC3339Nano());
}

void writeText(JsonText& w, std::string_view key, const std::string& v) {
    if (v.empty()) return;
    w.Key(key);
    w.String(v);
}

// Treats 0 as unknown. Numbers for which 0 is a real answer, such as free bytes, go through Member
// instead.
void writeUint(JsonText& w, std::string_view key, std::uint64_t v) {
    if (v == 0) return;
    w.Key(key);
    w.Uint(v);
}

// The key is written in any case: null when the list was never read, [] when it was read and is
// empty. `item` writes only members, because the object around each element is opened and closed
// here.
template <typename T, typename F>
void writeList(JsonText& w, std::string_view key, const std::optional<std::vector<T>>& list, F&& item) {
    w.Key(key);
    if (!list) {
        w.Null();
        return;
    }
    w.BeginArray();
    for (const T& v : *list) {
        w.BeginObject();
        item(v);
        w.EndObject();
    }
    w.EndArray();
}

}  // namespace

// Has no error result: whatever goes wrong in a query is reported through `erros` beside the parts
// that were read.
Inventory CollectInventory(const Context& ctx, QuerySource& source,
                           const std::function<Result<std::string>()>& hostname, Clock& clock) {
    coleta c(source, hostname);
    // Taken before the first query, so it marks the start of the collection and not its end.
    c.inv.collectedAt = clock.Now();
    // The order here is also the order of the notes. The count must match the list: a larger one
    // still compiles and fills the rest with null member pointers, which the loop would call.
    static constexpr std::array<void (coleta::*)(), 7> kSteps = {
        &coleta::host,    &coleta::sistemaOperacional, &coleta::ativacao,  &coleta::processador,
        &coleta::memoria, &coleta::armazenamento,      &coleta::antivirus,
    };
    for (const auto step : kSteps) {
        // Tested between steps only: a step that has begun is never cut, so a slow query can make the last
        // step outlast the limit.
        if (ctx.Done()) {
            // One note stands for all the steps left out, whose parts stay unfilled. A limit that
            // passes during the last step adds no note, as no test follows it.
            c.notas.emplace_back(kNotaTempoEsgotado);
            break;
        }
        (c.*step)();
    }
    c.inv.erros = std::move(c.notas);
    // The move is explicit because a member of a local object is not moved on return by itself;
    // without it the whole inventory would be copied.
    return std::move(c.inv);
}

// Members use two forms: Member writes the value whatever it is, while the write helpers drop an
// empty or zero one. Changing one for the other changes which keys a reader of the JSON can count
// on.
Result<std::string> EncodeInventory(const Inventory& inv, JsonLayout layout) {
    JsonText w(layout);
    w.BeginObject();
    w.Member("collected_at", inv.collectedAt.RFC3339Nano());

    w.Key("host");
    w.BeginObject();
    w.Member("hostname", inv.host.hostname);
    writeText(w, "domain", inv.host.domain);
    writeText(w, "manufacturer", inv.host.manufacturer);
    writeText(w, "model", inv.host.model);
    writeText(w, "serial", inv.host.serial);
    writeText(w, "logged_user", inv.host.loggedUser);
    w.EndObject();

    w.Key("os");
    w.BeginObject();
    writeText(w, "caption", inv.os.caption);
    writeText(w, "version", inv.os.version);
    writeText(w, "build", inv.os.build);
    writeText(w, "architecture", inv.os.architecture);
    writeTime(w, "installed_at", inv.os.installedAt);
    writeTime(w, "last_boot_at", inv.os.lastBootAt);
    // Tests whether the state is known, not whether it is true: a known false is written as false,
    // and only an unknown state drops the key.
    if (inv.os.ativado) {
        w.Member("ativado", *inv.os.ativado);
    }
    writeText(w, "licenca_nome", inv.os.licencaNome);
    writeText(w, "licenca_canal", inv.os.licencaCanal);
    w.EndObject();

    w.Key("cpu");
    w.BeginObject();
    writeText(w, "name", inv.cpu.name);
    writeUint(w, "cores", inv.cpu.cores);
    writeUint(w, "threads", inv.cpu.threads);
    writeUint(w, "clock_mhz", inv.cpu.clockMHz);
    writeText(w, "manufacturer", inv.cpu.manufacturer);
    w.EndObject();

    w.Key("memory");
    w.BeginObject();
    // Written even when 0, unlike the slot total on the next line, which is dropped when nothing
    // was counted.
    w.Member("total_mb", inv.memory.totalMB);
    writeUint(w, "slots_total", inv.memory.slotsTotal);
    w.Member("slots_used", inv.memory.slotsUsed);
    writeList(w, "modules", inv.memory.modules, [&](const MemoryModule& m) {
        writeText(w, "slot", m.slot);
        w.Member("capacity_mb", m.capacityMB);
        writeUint(w, "speed_mhz", m.speedMHz);
        writeText(w, "manufacturer", m.manufacturer);
        writeText(w, "part_number", m.partNumber);
        writeText(w, "tipo", m.tipo);
    });
    w.EndObject();

    // The sizes are always written, so a full volume shows "free_bytes" as 0 instead of losing the
    // key.
    writeList(w, "volumes", inv.volumes, [&](const VolumeInfo& v) {
        w.Member("volume", v.volume);
        writeText(w, "label", v.label);
        writeText(w, "file_system", v.fileSystem);
        w.Member("total_bytes", v.totalBytes);
        w.Member("free_bytes", v.freeBytes);
    });
    writeList(w, "drives", inv.drives, [&](const DriveInfo& d) {
        writeText(w, "model", d.model);
        writeText(w, "serial", d.serial);
        w.Member("size_bytes", d.sizeBytes);
        writeText(w, "interface", d.interfaceType);
        writeText(w, "media_type", d.mediaType);
        writeUint(w, "particoes", d.particoes);
    });
    // Both flags are always present, because false is a finding here and not a missing value.
    writeList(w, "antivirus", inv.antivirus, [&](const AntivirusInfo& a) {
        w.Member("name", a.name);
        w.Member("ativo", a.ativo);
        w.Member("atualizado", a.atualizado);
    });

    // The key appears only when there is at least one note, so its absence means that no query
    // failed and no step was left out.
    if (!inv.erros.empty()) {
        w.Key("erros");
        w.BeginArray();
        for (const auto& e : inv.erros) w.String(e);
        w.EndArray();
    }
    w.EndObject();
    return w.Finish();
}

Inventory CollectInventory(const Context& ctx, Clock& clock) {
    auto source = NewSystemQuerySource();
    // `source` stays alive until the collection has returned, which the working record relies on,
    // as it holds only a reference to it.
    return CollectInventory(ctx, *source, SystemHostname, clock);
}

}  // namespace vorn::collector
