// Which Windows drives count as volumes. Kept apart from the API calls so the rules run on fixtures.
#include <fmt/format.h>

#include "collector/metrics.hpp"

namespace vorn::collector {

Result<std::vector<DiskStats>> ListDrives(DriveSource& src) {
    auto letters = src.Letters();
    if (!letters) return Fail(Wrap(letters.error(), "collector: disk partitions: "));

    std::vector<char> considered;
    std::vector<std::string> warnings;
    for (const char letter : *letters) {
        if (letter < 'A' || letter > 'Z') continue;
        const DriveType type = src.Type(letter);
        switch (type) {
            case DriveType::NoRootDir:
            case DriveType::RAMDisk:
                continue;
            case DriveType::Unknown:
                warnings.push_back(fmt::format("{}: tipo de unidade desconhecido", letter));
                continue;
            case DriveType::Removable:
            case DriveType::Fixed:
            case DriveType::Remote:
            case DriveType::CDROM:
                break;
        }
        if (auto info = src.VolumeInformation(letter); !info) {
            // No medium in a removable or optical drive is normal; a fixed or network drive that cannot
            // answer means the list would be incomplete.
            if (type == DriveType::Removable || type == DriveType::CDROM) continue;
            warnings.push_back(fmt::format("{}: {}", letter, info.error().Text()));
            continue;
        }
        considered.push_back(letter);
    }
    if (!warnings.empty()) {
        return Failf("collector: disk partitions: {}", fmt::join(warnings, "; "));
    }

    std::vector<DiskStats> out;
    for (const char letter : considered) {
        auto space = src.Space(letter);
        if (!space) continue;
        out.push_back(MakeDiskStats(std::string{letter, ':'}, space->totalBytes, space->freeBytes));
    }
    return out;
}

}  // namespace vorn::collector
