// The agent's logger: one per process, shared by every component, writing plain lines to agent.log in
// the data directory. Each line is the local date and time with microseconds, one space and the message
// (no level, no prefix), written with one call of the writer so a rotation never splits it. Lines that
// need a person's attention begin with "ATENÇÃO: ". When the agent runs from a console every line also goes
// to standard output, after the file. The one-shot commands log to standard output with date and time.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"
#include "logging/rotating_writer.hpp"
#include "logging/writer.hpp"

namespace vorn::logging {

enum class Stamp {
    Microseconds,  // 2025/03/01 14:05:09.123456 (the agent log)
    Seconds,       // 2025/03/01 14:05:09 (standard output of the one-shot commands)
};

class Logger {
  public:
    // Lines go to `out` and then, when given, to `mirror`.
    explicit Logger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> mirror = nullptr,
                    Stamp stamp = Stamp::Microseconds);

    // Logs one line; a message that already ends with a line break does not get a second one. Write errors
    // are not reported: there is nowhere left to report them.
    void Print(std::string_view message);

    template <typename... A>
    void Logf(fmt::format_string<A...> f, A&&... args) {
        Print(fmt::format(f, std::forward<A>(args)...));
    }

  private:
    // Keeps the console showing lines in the same order as the file.
    std::mutex mu_;
    std::shared_ptr<Writer> out_;
    std::shared_ptr<Writer> mirror_;
    Stamp stamp_;
};

// The agent logger on agent.log in the data directory `dataDir` (created when missing), mirrored to
// standard output when `interactive`. Errors of every step are returned unchanged; the caller prints
// "logging:" with them and exits.
[[nodiscard]] Result<std::shared_ptr<Logger>> New(const fs::path& dataDir, bool interactive);
// The same on a given file, creating its folder when missing.
[[nodiscard]] Result<std::shared_ptr<Logger>> NewFile(const fs::path& path, bool interactive);
// Standard output, lines stamped with date and time.
[[nodiscard]] std::shared_ptr<Logger> NewStdout();

}  // namespace vorn::logging
