/*
 * Finds an embedded page file by exact, case-sensitive path, scanning the table from its start.
 */
#include "client/page_files.hpp"

#include <algorithm>

namespace vorn::client {

const PageFile* FindPageFile(std::string_view path) {
    const auto files = PageFiles();
    const auto found = std::ranges::find(files, path, &PageFile::path);
    return found == files.end() ? nullptr : &*found;
}

}  // namespace vorn::client
