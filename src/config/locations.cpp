/*
 * Builds the agent's paths from two environment variables, falling back to the platform defaults.
 */
#include "config/locations.hpp"

#include "base/env.hpp"
#include "config/datadir.hpp"

namespace vorn::config {

fs::path DataDirFromEnvironment() {
    return PathFromUTF8(EnvOr("ProgramData", detail::DefaultProgramData())) / "VornAgent";
}

Locations LocationsFromEnvironment() {
    const std::string key = EnvOr("VORN_MACHINE_KEY", detail::DefaultMachineKey());
    // An empty key, the Windows default, becomes an empty path.
    return Locations{
        .dataDir = DataDirFromEnvironment(),
        .machineKey = key.empty() ? fs::path{} : PathFromUTF8(key),
    };
}

}  // namespace vorn::config
