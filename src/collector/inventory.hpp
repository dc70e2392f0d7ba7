// The hardware and software inventory that the agent uploads when the server asks for one. It is built from
// ten queries (see inventory_query.hpp) in seven fixed steps, and is made to give something useful even when
// parts of the query service are broken: each failed query leaves a note in `erros` instead of ending the
// collection, and the caller's time limit is checked between steps only, so a step that has started always
// finishes and the record holds everything gathered up to then.
//
// The JSON form is fixed here: keys in declaration order, the omitted-when-empty keys and the null-versus-[]
// lists as each record states, times as RFC 3339 with nanoseconds (trailing zeros dropped). The agent
// uploads the compact form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json_text.hpp"
#include "base/time.hpp"
#include "collector/inventory_query.hpp"

namespace vorn::collector {

struct HostInfo {
    std::string hostname;  // always written
    std::string domain;
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string loggedUser;
};

struct OSInfo {
    std::string caption;
    std::string version;
    std::string build;
    std::string architecture;
    std::optional<Time> installedAt;  // with the offset the system gave
    std::optional<Time> lastBootAt;
    // Absent when no Windows licence with a product key was found, which is not the same as false (a
    // licence that is not activated).
    std::optional<bool> ativado;
    std::string licencaNome;
    std::string licencaCanal;
};

struct CPUInfo {
    std::string name;
    std::uint32_t cores = 0;
    std::uint32_t threads = 0;
    std::uint32_t clockMHz = 0;
    std::string manufacturer;
};

struct MemoryModule {
    std::string slot;
    std::uint64_t capacityMB = 0;  // always written
    std::uint32_t speedMHz = 0;
    std::string manufacturer;
    std::string partNumber;
    std::string tipo;  // "DDR4" and the like, empty for other memory types
};

struct MemoryInfo {
    std::uint64_t totalMB = 0;  // always written
    std::uint32_t slotsTotal = 0;
    int slotsUsed = 0;                                 // always written
    std::optional<std::vector<MemoryModule>> modules;  // nullopt: the module query failed or did not run
};

struct VolumeInfo {
    std::string volume;  // always written: "C:", or the mount point on Linux
    std::string label;
    std::string fileSystem;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
};

struct DriveInfo {
    std::string model;
    std::string serial;
    std::uint64_t sizeBytes = 0;  // always written
    std::string interfaceType;
    std::string mediaType;
    std::uint32_t particoes = 0;
};

struct AntivirusInfo {
    std::string name;
    bool ativo = false;
    bool atualizado = false;
};

struct Inventory {
    Time collectedAt;
    HostInfo host;
    OSInfo os;
    CPUInfo cpu;
    MemoryInfo memory;
    // nullopt (written as null): the query failed or its step did not run; empty: it found nothing.
    std::optional<std::vector<VolumeInfo>> volumes;
    std::optional<std::vector<DriveInfo>> drives;
    std::optional<std::vector<AntivirusInfo>> antivirus;
    std::vector<std::string> erros;  // failure notes in step order, key left out when empty
};

// The note that ends a collection whose context ended between two steps.
inline constexpr std::string_view kNotaTempoEsgotado = "coleta interrompida por tempo esgotado";

// The inventory of this machine with the system's query source and host name, stamped with the clock's
// wall time. Never fails: every problem is a note in `erros`. The context's deadline or cancellation is
// tested before each step.
[[nodiscard]] Inventory CollectInventory(const Context& ctx, Clock& clock);

// The same over any query source; `hostname` is asked only when the computer-system query gave no name, and
// its failure is ignored.
[[nodiscard]] Inventory CollectInventory(const Context& ctx, QuerySource& source,
                                         const std::function<Result<std::string>()>& hostname, Clock& clock);

// The JSON text; the record has no floats, so this fails only if the writer's rules change.
[[nodiscard]] Result<std::string> EncodeInventory(const Inventory& inv, JsonLayout layout);

// The value rules of the steps, module-internal (the collector's files and its tests).
namespace detail {

// Text trimmed of white space at both ends; empty for null, a missing property or a value that is not text.
[[nodiscard]] std::string texto(const Row& row, std::string_view property);
// An unsigned number; 0 for null, a missing property, a value that is not an integer, a negative one, or
// (numero32) one above 4294967295.
[[nodiscard]] std::uint32_t numero32(const Row& row, std::string_view property);
[[nodiscard]] std::uint64_t numero64(const Row& row, std::string_view property);

// "DDR", "DDR2", "DDR3", "DDR4" or "DDR5" for SMBIOS memory types 18, 19, 24, 26 and 34; empty otherwise.
[[nodiscard]] std::string_view MemoryTypeName(std::uint32_t smbiosType);

// The security centre's product state: enabled when bit 0x1000 is set, up to date when bit 0x10 is clear.
[[nodiscard]] AntivirusInfo AntivirusFromState(std::string name, std::uint32_t productState);

// A WMI date-time, "yyyymmddHHMMSS.ffffff" and a signed offset in minutes ("20240115103000.000000-180"), as
// a point in time that keeps that offset; nullopt for text of another form or an impossible date.
[[nodiscard]] std::optional<Time> ParseWMIDateTime(std::string_view text);

}  // namespace detail

}  // namespace vorn::collector
