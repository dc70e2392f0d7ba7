#include "collector/smbios.hpp"

#include <fmt/format.h>

namespace vorn::collector {
namespace {

constexpr std::uint8_t kTypeMemoryArray = 16;
constexpr std::uint8_t kTypeMemoryDevice = 17;
constexpr std::uint8_t kTypeEndOfTable = 127;

// One structure: its formatted area (header included) and its string set.
class Record {
  public:
    Record(std::string_view formatted, std::string_view strings) : f_(formatted), strings_(strings) {}

    [[nodiscard]] std::size_t Length() const { return f_.size(); }
    // Fields are little-endian; a field past the record's length (an older SMBIOS version) is absent.
    [[nodiscard]] std::optional<std::uint64_t> Field(std::size_t offset, std::size_t width) const {
        if (offset + width > f_.size()) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(f_[offset + i]);
        return v;
    }
    // The string whose 1-based number is stored at `offset`; empty for 0 or a number past the set.
    [[nodiscard]] std::string String(std::size_t offset) const {
        const auto n = Field(offset, 1);
        if (!n || *n == 0) return {};
        std::string_view rest = strings_;
        for (std::uint64_t i = 1; !rest.empty(); ++i) {
            const std::size_t nul = rest.find('\0');
            const std::string_view s = rest.substr(0, nul);
            if (i == *n) return std::string(s);
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
        return {};
    }

  private:
    std::string_view f_;
    std::string_view strings_;
};

SMBIOSMemoryDevice memoryDevice(const Record& r) {
    SMBIOSMemoryDevice d;
    d.deviceLocator = r.String(0x10);
    d.memoryType = static_cast<std::uint8_t>(r.Field(0x12, 1).value_or(0));
    d.manufacturer = r.String(0x17);
    d.partNumber = r.String(0x1A);

    // Size: 0 is an empty slot, 0xFFFF unknown, 0x7FFF "see Extended Size" (MiB in bits 0-30); otherwise
    // bits 0-14 count MiB, or KiB when bit 15 is set.
    if (const auto size = r.Field(0x0C, 2)) {
        if (*size == 0xFFFF) {
            d.sizeBytes = std::nullopt;
        } else if (*size == 0x7FFF) {
            if (const auto ext = r.Field(0x1C, 4)) d.sizeBytes = (*ext & 0x7FFFFFFFU) << 20;
        } else {
            d.sizeBytes = (*size & 0x7FFFU) << ((*size & 0x8000U) != 0 ? 10 : 20);
        }
    }
    // Speed in MT/s: 0 unknown, 0xFFFF "see Extended Speed" (bits 0-30).
    if (const auto speed = r.Field(0x15, 2); speed && *speed != 0) {
        if (*speed != 0xFFFF) {
            d.speedMTs = static_cast<std::uint32_t>(*speed);
        } else if (const auto ext = r.Field(0x54, 4); ext && (*ext & 0x7FFFFFFFU) != 0) {
            d.speedMTs = static_cast<std::uint32_t>(*ext & 0x7FFFFFFFU);
        }
    }
    return d;
}

}  // namespace

Result<SMBIOSMemory> ParseSMBIOSMemory(std::string_view table) {
    SMBIOSMemory out;
    std::size_t pos = 0;
    while (pos < table.size()) {
        if (table.size() - pos < 4) return Failf("tabela SMBIOS: estrutura truncada no byte {}", pos);
        const auto type = static_cast<std::uint8_t>(table[pos]);
        const auto length = static_cast<std::uint8_t>(table[pos + 1]);
        if (length < 4) return Failf("tabela SMBIOS: comprimento {} inválido no byte {}", length, pos);
        if (table.size() - pos < length) return Failf("tabela SMBIOS: estrutura truncada no byte {}", pos);
        // The string set follows the formatted area and ends with two NULs (just two when it is empty);
        // strings themselves are never empty, so the first double NUL is its end.
        const std::size_t strings = pos + length;
        const std::size_t end = table.find(std::string_view("\0\0", 2), strings);
        if (end == std::string_view::npos) {
            return Failf("tabela SMBIOS: textos sem fim na estrutura do byte {}", pos);
        }
        const Record r(table.substr(pos, length), table.substr(strings, end - strings));
        if (type == kTypeMemoryArray) {
            out.arrays.push_back(SMBIOSMemoryArray{
                .use = static_cast<std::uint8_t>(r.Field(0x05, 1).value_or(0)),
                .memoryDevices = static_cast<std::uint32_t>(r.Field(0x0D, 2).value_or(0)),
            });
        } else if (type == kTypeMemoryDevice) {
            out.devices.push_back(memoryDevice(r));
        } else if (type == kTypeEndOfTable) {
            break;
        }
        pos = end + 2;
    }
    return out;
}

}  // namespace vorn::collector
