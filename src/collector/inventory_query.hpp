// The query interface under the inventory: a WMI-style query names a class, the properties wanted, an
// optional WHERE condition and a namespace, and returns one row per instance with the properties by name.
// On Windows WMI answers it over COM; on Linux the same classes are answered from sysfs, procfs, the SMBIOS
// table and /etc/os-release. Tests give the inventory steps a fake source.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vorn::collector {

// One property value. WMI values are text, signed or unsigned integers (64-bit integers travel as decimal
// text in WMI and are turned into numbers by the Windows source) or true/false; a property without a value
// is null, as is one the row does not carry at all.
using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool>;

// The properties of one instance by name, as the query spelled them.
using Row = std::map<std::string, Value, std::less<>>;

inline constexpr std::string_view kDefaultNamespace = "root\\cimv2";
inline constexpr std::string_view kSecurityCenterNamespace = "root\\SecurityCenter2";

struct Query {
    std::string className{};
    std::vector<std::string> properties{};
    std::string where{};  // the condition after WHERE, empty for none
    std::string ns = std::string(kDefaultNamespace);

    // "SELECT a, b FROM Class[ WHERE condition]", the WQL text sent to WMI.
    [[nodiscard]] std::string Text() const;
};

class QuerySource {
  public:
    virtual ~QuerySource() = default;
    // The instances in the order the source gives them; an error when the query cannot be answered (the
    // namespace or class does not exist, the service fails). No instances is a success.
    [[nodiscard]] virtual Result<std::vector<Row>> Run(const Query& q) = 0;
};

// This system's source: WMI on Windows (it initialises COM on the calling thread, so create, use and destroy
// it on one thread), the files of the running system on Linux.
[[nodiscard]] std::unique_ptr<QuerySource> NewSystemQuerySource();

// The operating system's host name.
[[nodiscard]] Result<std::string> SystemHostname();

}  // namespace vorn::collector
