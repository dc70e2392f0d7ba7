// The WMI source against the machine's WMI service. Under Wine, WMI answers part of the classes (the
// computer system, the operating system, the processor and the disks) and has no security centre.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <thread>

#include "base/text.hpp"
#include "collector/inventory.hpp"
#include "tests/support/wine.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

using vorn::test::UnderWine;

TEST(WmiSource, ComputerSystemWithTypedValues) {
    auto src = NewSystemQuerySource();
    auto rows =
        src->Run(Query{.className = "Win32_ComputerSystem", .properties = {"Name", "TotalPhysicalMemory"}});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 1U);
    const Row& r = rows->front();
    auto host = SystemHostname();
    ASSERT_TRUE(host) << host.error().Text();
    // WMI gives the NetBIOS name in capitals, the DNS host name keeps its case.
    EXPECT_EQ(ToUpperASCII(texto(r, "Name")), ToUpperASCII(*host));
    // A uint64 travels as text in WMI; the source hands it over as a number.
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r.at("TotalPhysicalMemory")));
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
    EXPECT_EQ(numero64(r, "TotalPhysicalMemory"), ms.ullTotalPhys);
}

TEST(WmiSource, BadQueriesFailWithWMIsCode) {
    auto src = NewSystemQuerySource();
    auto ns =
        src->Run(Query{.className = "Win32_BIOS", .properties = {"SerialNumber"}, .ns = "root\\naoexiste"});
    ASSERT_FALSE(ns);
    EXPECT_TRUE(ns.error().Text().starts_with("ConnectServer root\\naoexiste: ")) << ns.error().Text();
    EXPECT_NE(ns.error().Text().find("0x8004100E"), std::string::npos) << ns.error().Text();
}

TEST(WmiSource, ConnectionsAreReusedAndCOMIsLeftAsFound) {
    // The agent collects on a worker thread of its own: a source made there initialises COM there and
    // leaves the thread as it found it.
    std::thread worker([] {
        {
            auto src = NewSystemQuerySource();
            for (int i = 0; i < 2; ++i) {
                auto rows = src->Run(Query{.className = "Win32_OperatingSystem", .properties = {"Caption"}});
                ASSERT_TRUE(rows) << rows.error().Text();
                ASSERT_EQ(rows->size(), 1U);
                EXPECT_FALSE(texto(rows->front(), "Caption").empty());
            }
        }
        // COM is no longer initialised on this thread, so a new multithreaded start succeeds with S_OK.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr)) CoUninitialize();
    });
    worker.join();
}

TEST(CollectInventoryWindows, ThisMachine) {
    const Inventory inv = CollectInventory(Context::Background(), SystemClock());
    EXPECT_FALSE(inv.host.hostname.empty());
    EXPECT_GT(inv.memory.totalMB, 0U);
    EXPECT_FALSE(inv.os.caption.empty());
    EXPECT_FALSE(inv.cpu.name.empty());
    EXPECT_GT(inv.cpu.threads, 0U);
    EXPECT_TRUE(inv.os.lastBootAt.has_value());
    ASSERT_TRUE(inv.volumes.has_value());
    EXPECT_FALSE(inv.volumes->empty());
    if (!UnderWine()) {
        // A desktop edition of Windows has the security centre; a server edition leaves the note instead.
        if (inv.antivirus) GTEST_SKIP() << "security centre present: the Wine case does not apply";
    }
    // Wine has no root\SecurityCenter2: the list is null and the step's note is the last one.
    EXPECT_FALSE(inv.antivirus.has_value());
    ASSERT_FALSE(inv.erros.empty());
    EXPECT_TRUE(inv.erros.back().starts_with("antivírus: ConnectServer root\\SecurityCenter2: "))
        << inv.erros.back();
}

}  // namespace
}  // namespace vorn::collector
