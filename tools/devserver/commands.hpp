// The command line of vorn-devserver, apart from main so tests can run each command against a database.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vorn::devserver {

// Runs one command (args[0] is its name) and gives the exit status: 0 done, 1 failed, 2 bad usage.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vorn::devserver
