// Platform defaults of the agent's locations, used by locations.cpp only.
#pragma once

#include <string>

namespace vorn::config::detail {

// The folder used when the ProgramData variable is unset or empty.
[[nodiscard]] std::string DefaultProgramData();
// The machine key's file when VORN_MACHINE_KEY is unset or empty; empty where the system keeps the keys.
[[nodiscard]] std::string DefaultMachineKey();

}  // namespace vorn::config::detail
