/*
 * Converts the given time to FILETIME ticks, split into two 32-bit halves, and writes it to a file
 * or folder.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/client/hora_de_arquivo.hpp"

namespace vorn::client::dubles {

void MarcarModificacao(const std::filesystem::path& p, const Time& quando) {
    // FILETIME counts 100 ns ticks since 1601-01-01; folders open only with backup semantics.
    const auto ticks =
        static_cast<std::uint64_t>((quando.Unix() + 11'644'473'600) * 10'000'000 + quando.Nanosecond() / 100);
    const FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    HANDLE h =
        CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    // The two nulls leave creation and access times alone.
    const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    // Closed before the check, because a failing ASSERT returns from the function and would leave
    // the handle open.
    CloseHandle(h);
    ASSERT_TRUE(ok) << p;
}

}  // namespace vorn::client::dubles
