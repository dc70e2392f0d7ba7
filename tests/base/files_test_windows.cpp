#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "base/winhandle.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Another program holding the file open without delete sharing (an antivirus scanning it) blocks the
// rename over it until it lets go.
TEST(WriteFileAtomicWindows, WaitsBrieflyForAReaderWithoutDeleteSharing) {
    test::TempDir dir;
    const fs::path target = dir.Path() / "state.json";
    ASSERT_TRUE(WriteFileAtomic(target, "antes").has_value());
    UniqueHandle held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    std::jthread release([&] {
        std::this_thread::sleep_for(150ms);
        held.reset();
    });
    auto w = WriteFileAtomic(target, "depois");
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_EQ(ReadFile(target).value_or("?"), "depois");
}

// ReadFile shares delete access: while it reads, the file can be renamed away and back, as the agent's
// replacement of it needs.
TEST(ReadFileWindows, ReadingNeverBlocksMovingTheFile) {
    test::TempDir dir;
    const fs::path target = dir.Path() / "broker.json";
    const fs::path aside = dir.Path() / "aside.json";
    const std::string content(256 * 1024, 'x');
    ASSERT_TRUE(WriteFileAtomic(target, content).has_value());
    std::atomic<bool> stop{false};
    std::jthread reader([&] {
        while (!stop) (void)ReadFile(target);
    });
    int blocked = 0;
    for (int i = 0; i < 300; ++i) {
        if (!MoveFileExW(target.c_str(), aside.c_str(), 0)) {
            ++blocked;
            continue;
        }
        while (!MoveFileExW(aside.c_str(), target.c_str(), 0)) ++blocked;
    }
    stop = true;
    EXPECT_EQ(blocked, 0);
}

}  // namespace
}  // namespace vorn
