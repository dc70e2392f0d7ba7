#include "config/datadir.hpp"

namespace vorn::config::detail {

std::string DefaultProgramData() {
    return "C:\\ProgramData";
}

// DPAPI keeps the machine's keys itself.
std::string DefaultMachineKey() {
    return "";
}

}  // namespace vorn::config::detail
