// The Windows volume rules behind a small interface, so that tests drive them with fixture drives. Used by
// the Windows disk reading (metrics_windows.cpp); other modules call collector/metrics.hpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "collector/metrics.hpp"
#include "collector/sonda.hpp"

namespace vorn::collector {

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CDROM, RAMDisk };

// The four drive queries (GetLogicalDriveStringsW, GetDriveTypeW, GetVolumeInformationW,
// GetDiskFreeSpaceExW), addressed by drive letter.
class DriveSource {
  public:
    virtual ~DriveSource() = default;
    // The drive letters A to Z in the order the system lists them, e.g. "CDZ".
    virtual Result<std::string> Letters() = 0;
    virtual DriveType Type(char letter) = 0;
    virtual Result<void> VolumeInformation(char letter) = 0;
    virtual Result<FreeSpace> Space(char letter) = 0;
};

// The volume rules: removable, fixed, network and CD-ROM drives are considered; no-root-directory and RAM
// disks are passed over; an unknown type is a warning. A removable or CD-ROM drive without volume
// information (no medium) is passed over; a fixed or network drive without it is a warning. An unreadable
// drive list or any warning fails the whole call ("collector: disk partitions: %w"). Drives whose free
// space cannot be read are left out. Volumes are named "C:".
[[nodiscard]] Result<std::vector<DiskStats>> ListDrives(DriveSource& src);

// ListDrives with each drive's queries (type, volume information, free space) run through `sonda`, all
// drives at once. A drive that does not answer in time, or whose earlier queries still hang, is a warning
// like a fixed drive without volume information: the call fails instead of waiting. The list of letters is
// read on the caller's thread. `src` is shared with the workers, which may outlive the call.
[[nodiscard]] Result<std::vector<DiskStats>> ListDrivesWithDeadline(const Context& ctx,
                                                                    const std::shared_ptr<DriveSource>& src,
                                                                    SondaDeVolumes& sonda);

}  // namespace vorn::collector
