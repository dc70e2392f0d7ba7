// Sets a file's or folder's modification time, to age the update's working folders in a test.
// (std::filesystem::last_write_time cannot change a folder's time on Windows: the C runtime opens files
// only.)
#pragma once

#include <filesystem>

#include "base/time.hpp"

namespace vorn::client::dubles {

void MarcarModificacao(const std::filesystem::path& p, const Time& quando);

}  // namespace vorn::client::dubles
