// Size of the client's page as built into the program: every embedded file, and the total against the
// 150 KiB the page is meant to stay within. A figure, not a check: it always exits 0.
//
//   page_assets
#include <cstdio>
#include <string>

#include "client/page_files.hpp"

int main() {
    std::size_t total = 0;
    for (const auto& file : vorn::client::PageFiles()) {
        std::printf("%8zu  %.*s\n", file.bytes.size(), static_cast<int>(file.path.size()), file.path.data());
        total += file.bytes.size();
    }
    std::printf("page assets: %zu files, %zu bytes = %.1f KiB (target <= 150 KiB)\n",
                vorn::client::PageFiles().size(), total, static_cast<double>(total) / 1024.0);
    return 0;
}
