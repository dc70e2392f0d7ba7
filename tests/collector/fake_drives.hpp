// Windows drives for the volume rules, each with its type, medium and free space.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "collector/drives.hpp"

namespace vorn::collector {

// The defaults describe a ready fixed drive with 400 of 1000 bytes free, so a test sets only the
// fields in which its drive differs.
struct FakeDrive {
    DriveType type = DriveType::Fixed;
    bool volumeInfo = true;
    bool space = true;
    std::uint64_t total = 1000, free = 400;
};

class FakeDrives : public DriveSource {
  public:
    explicit FakeDrives(std::map<char, FakeDrive> drives, bool listFails = false)
        : drives_(std::move(drives)), listFails_(listFails) {}
    Result<std::string> Letters() override {
        if (listFails_) return Failf("GetLogicalDriveStringsW: acesso negado");
        std::string s;
        // The map is ordered by letter, so drives given as D, C are still listed as "CD".
        for (const auto& [l, d] : drives_) s.push_back(l);
        return s;
    }
    // Here and in the two methods below, at() throws std::out_of_range for a letter that was not
    // given to the constructor, so asking about an unlisted drive fails the test and does not pass
    // as an answer.
    DriveType Type(char l) override { return drives_.at(l).type; }
    Result<void> VolumeInformation(char l) override {
        if (!drives_.at(l).volumeInfo) return Failf("GetVolumeInformationW: O dispositivo não está pronto.");
        return {};
    }
    Result<FreeSpace> Space(char l) override {
        const FakeDrive& d = drives_.at(l);
        if (!d.space) return Failf("GetDiskFreeSpaceExW: falhou");
        return FreeSpace{.totalBytes = d.total, .freeBytes = d.free};
    }

  private:
    std::map<char, FakeDrive> drives_;
    bool listFails_;
};

}  // namespace vorn::collector
