// The parts of the Linux source that follow symbolic links (udev's label links, sysfs's device tree), and
// the inventory of the machine the tests run on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "collector/inventory.hpp"
#include "collector/inventory_sysfs.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

namespace fs = std::filesystem;

TEST(SysfsQuerySourceLinux, LabelsComeFromTheLabelLinks) {
    const test::TempDir dir;
    dir.Write("dev/sda1", "");
    dir.Write("dev/sda2", "");
    dir.Write("proc/filesystems", "\text4\n");
    fs::create_directories(dir.Path() / "by-label");
    // udev escapes the blank in the link's name; the link is relative, as udev makes it.
    fs::create_symlink("../dev/sda1", dir.Path() / "by-label" / "Disco\\x20Sistema");
    // A label link whose device is gone is ignored.
    fs::create_symlink("../dev/sdz9", dir.Path() / "by-label" / "Fantasma");

    // The mount table names the device through another path to the same file.
    std::string mounts = "DEVICE1 / ext4 rw 0 0\nDEVICE2 /dados ext4 rw 0 0\n";
    mounts.replace(mounts.find("DEVICE1"), 7, (dir.Path() / "dev" / ".." / "dev" / "sda1").string());
    mounts.replace(mounts.find("DEVICE2"), 7, (dir.Path() / "dev" / "sda2").string());
    dir.Write("proc/mounts", mounts);

    SysfsSources s;
    s.mounts = dir.Path() / "proc/mounts";
    s.filesystems = dir.Path() / "proc/filesystems";
    s.labels = dir.Path() / "by-label";
    SysfsQuerySource src(std::move(s));
    auto rows = src.Run(Query{.className = "Win32_LogicalDisk"});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ(texto((*rows)[0], "DeviceID"), "/");
    EXPECT_EQ(texto((*rows)[0], "VolumeName"), "Disco Sistema");
    EXPECT_EQ(texto((*rows)[1], "DeviceID"), "/dados");
    EXPECT_EQ(texto((*rows)[1], "VolumeName"), "");
}

TEST(SysfsQuerySourceLinux, ADiskBehindUSBSaysSo) {
    const test::TempDir dir;
    // /sys/block holds links into the device tree; a USB disk's path runs through its USB port.
    const fs::path real = dir.Path() / "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdc";
    dir.Write("devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdc/device/model",
              "Expansion HDD\n");
    dir.Write("devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdc/size", "100\n");
    dir.Write("devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/device/model", "ST1000\n");
    fs::create_directories(dir.Path() / "block");
    fs::create_symlink(real, dir.Path() / "block" / "sdc");
    fs::create_symlink(dir.Path() / "devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda",
                       dir.Path() / "block" / "sda");

    SysfsSources s;
    s.block = dir.Path() / "block";
    SysfsQuerySource src(std::move(s));
    auto rows = src.Run(Query{.className = "Win32_DiskDrive"});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ(texto((*rows)[0], "Model"), "ST1000");
    EXPECT_EQ(texto((*rows)[0], "InterfaceType"), "SCSI");
    EXPECT_EQ(texto((*rows)[1], "Model"), "Expansion HDD");
    EXPECT_EQ(texto((*rows)[1], "InterfaceType"), "USB");
    EXPECT_EQ(numero64((*rows)[1], "Size"), 51200U);
}

TEST(CollectInventoryLinux, ThisMachine) {
    const Inventory inv = CollectInventory(Context::Background(), SystemClock());
    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(inv.host.hostname, name);
    EXPECT_FALSE(inv.os.build.empty());
    EXPECT_FALSE(inv.os.architecture.empty());
    EXPECT_GT(inv.memory.totalMB, 0U);
    EXPECT_GT(inv.cpu.threads, 0U);
    ASSERT_TRUE(inv.volumes.has_value());
    ASSERT_TRUE(inv.drives.has_value());
    // Linux has no security centre: the last note says so and the list is null.
    EXPECT_FALSE(inv.antivirus.has_value());
    ASSERT_FALSE(inv.erros.empty());
    EXPECT_EQ(inv.erros.back(), "antivírus: namespace root\\SecurityCenter2 indisponível neste sistema");
    EXPECT_FALSE(inv.os.ativado.has_value());
}

}  // namespace
}  // namespace vorn::collector
