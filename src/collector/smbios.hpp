// The memory records of the SMBIOS structure table, the firmware's own description of the machine that
// Linux exposes unchanged in /sys/firmware/dmi/tables/DMI (readable by root only). Windows builds its
// Win32_PhysicalMemoryArray and Win32_PhysicalMemory classes from the same records: type 16 (physical
// memory array: how many module slots) and type 17 (memory device: one slot, with or without a module).
//
// Parsed by hand: no packaged library reads the table (dmidecode is a program, not a library), and only the
// few fields below are needed. The reader never trusts a length or a string number in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::collector {

struct SMBIOSMemoryArray {
    std::uint8_t use = 0;  // 3: system memory
    std::uint32_t memoryDevices = 0;
};

struct SMBIOSMemoryDevice {
    std::string deviceLocator;  // "DIMM_A1", "ChannelA-DIMM0"
    // 0: empty slot; nullopt: the firmware does not know. From Size, or Extended Size when Size says so.
    std::optional<std::uint64_t> sizeBytes;
    std::optional<std::uint32_t>
        speedMTs;  // nullopt when unknown or not in the record; Extended Speed if set
    std::string manufacturer;
    std::string partNumber;
    std::uint8_t memoryType = 0;  // 26: DDR4, 34: DDR5
};

struct SMBIOSMemory {
    std::vector<SMBIOSMemoryArray> arrays;    // type 16, in table order
    std::vector<SMBIOSMemoryDevice> devices;  // type 17, in table order, empty slots included
};

// Reads the whole table up to its end-of-table record (type 127) or its last byte. A structure whose header
// or formatted area runs past the end, that claims a length under 4 bytes or whose string set has no end
// makes the whole table unreadable. String numbers that point past a record's strings give empty text.
[[nodiscard]] Result<SMBIOSMemory> ParseSMBIOSMemory(std::string_view table);

}  // namespace vorn::collector
