#include "config/datadir.hpp"

namespace vorn::config::detail {

std::string DefaultProgramData() {
    return "/var/lib";
}

}  // namespace vorn::config::detail
