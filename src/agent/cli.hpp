// The vorn-agent command line: the first argument selects a command, compared exactly; anything else (or
// nothing) runs the service program. Kept apart from the process entry so tests drive it with streams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/locations.hpp"

namespace vorn::agent {

enum class Command { Service, Control, Version, Collect, Provision, HashPassword, RollbackCheck };

// `args` are the arguments after the program name.
[[nodiscard]] Command Classify(const std::vector<std::string>& args);

// Runs the command and gives the process exit status. `at` is where the agent keeps its files; the process
// entry passes config::LocationsFromEnvironment().
[[nodiscard]] int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const config::Locations& at);

}  // namespace vorn::agent
