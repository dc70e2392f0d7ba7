#include "config/datadir.hpp"

namespace vorn::config::detail {

std::string DefaultProgramData() {
    return "C:\\ProgramData";
}

}  // namespace vorn::config::detail
