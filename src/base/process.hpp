// Running other programs: with a time limit that kills, captured standard output, no console window on
// Windows; or detached in a new process group / session so they outlive the agent.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn {

struct ProcessSpec {
    std::string program;            // path of the executable (UTF-8)
    std::vector<std::string> args;  // arguments, without the program
    // Windows only: the exact command line to pass to CreateProcess (for cmd /C lines whose quoting must
    // not be rewritten). Empty: built from program and args with the C runtime's quoting rules.
    std::string rawCommandLine;
};

struct ProcessOutput {
    int exitCode = 0;
    std::string stdoutText;  // at most the cap given to Run
};

// Runs the program hidden, waits until it ends, the context ends or `limit` passes; in the last two cases
// the process (and on Linux its process group) is killed and the error is ErrDeadlineExceeded or the
// context's error. Standard input is empty, standard error is discarded, standard output is captured up to
// `maxOutput` bytes (the rest is read and dropped so the child never blocks).
[[nodiscard]] Result<ProcessOutput> RunProcess(const Context& ctx, const ProcessSpec& proc, Duration limit,
                                               std::size_t maxOutput = 1 << 20);

// Starts the program detached: a new session (Linux setsid) or a detached process group without a
// window (Windows), with no standard handles inherited. Does not wait. `creationFlags` is used as given
// on Windows when set (the caller owns the exact flags) and ignored on Linux.
[[nodiscard]] Result<void> StartDetached(const ProcessSpec& proc,
                                         std::optional<unsigned long> creationFlags = {});

// The path of the running executable.
[[nodiscard]] Result<std::string> ExecutablePath();

}  // namespace vorn
