// Running programs with administrator rights on behalf of the desktop client, which itself runs as the
// logged-on user: through the consent prompt on Windows ("runas"), through pkexec on Linux. The client's
// installation and update actions take an Elevator so tests can substitute one that records or refuses.
#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace vorn::elevate {

class Elevator {
  public:
    virtual ~Elevator() = default;
    // Starts `file` with `parameters` (one command-line text, quoted as on Windows) elevated and returns
    // without waiting.
    [[nodiscard]] virtual Result<void> RunElevated(const std::string& file,
                                                   const std::string& parameters) = 0;
    // The same, then waits at most `limit` for the program to end and requires exit code 0.
    [[nodiscard]] virtual Result<void> RunElevatedWait(const std::string& file, const std::string& parameters,
                                                       std::chrono::milliseconds limit) = 0;
};

}  // namespace vorn::elevate
