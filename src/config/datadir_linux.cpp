/*
 * Supplies the fixed Linux paths used when the environment names none.
 */
#include "config/datadir.hpp"

namespace vorn::config::detail {

std::string DefaultProgramData() {
    return "/var/lib";
}

std::string DefaultMachineKey() {
    return "/etc/VornAgent/machine.key";
}

}  // namespace vorn::config::detail
