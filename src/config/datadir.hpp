// Platform defaults of the data directory, used by config.cpp only.
#pragma once

#include <string>

namespace vorn::config::detail {

// The folder used when the ProgramData variable is unset or empty.
[[nodiscard]] std::string DefaultProgramData();

}  // namespace vorn::config::detail
