// Where the agent keeps its files. The program's entry works this out once, from the environment, and hands
// it down; no other module reads the environment for a path, so tests give every module a temporary folder
// instead of changing the process's environment.
#pragma once

#include "base/files.hpp"

namespace vorn::config {

struct Locations {
    fs::path dataDir;     // the data directory: config.json, credentials.dat, the queue, the log...
    fs::path machineKey;  // Linux: the key that seals credentials.dat, kept outside the data directory;
                          // unused on Windows, where the system keeps the keys
};

// The data directory: the folder VornAgent inside the folder named by the variable ProgramData, or inside
// C:\ProgramData (Linux: /var/lib) when that variable is unset or empty. The desktop client calls this
// from its entry to find the agent's files.
[[nodiscard]] fs::path DataDirFromEnvironment();

// The agent's locations: the data directory as above and, on Linux, the machine key at
// /etc/VornAgent/machine.key, or where the variable VORN_MACHINE_KEY says (a demo or an end-to-end test run
// as an ordinary process leaves the machine's real key alone; the service never sets it).
[[nodiscard]] Locations LocationsFromEnvironment();

}  // namespace vorn::config
