// Where log lines go. A Writer takes one complete line per call, so a line is never split between two
// destinations or two files. Besides the rotating file (rotating_writer.hpp) there are standard output, for
// the console and the one-shot commands, and an in-memory writer for tests that read what was logged.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::logging {

class Writer {
  public:
    virtual ~Writer() = default;
    // Writes one line; gives the number of bytes written.
    virtual Result<std::size_t> Write(std::string_view line) = 0;
};

// The process's standard output, flushed after every line.
class StdoutWriter final : public Writer {
  public:
    Result<std::size_t> Write(std::string_view line) override;

  private:
    std::mutex mu_;
};

// Keeps every line, for tests.
class MemoryWriter final : public Writer {
  public:
    Result<std::size_t> Write(std::string_view line) override;

    // Every line as written, time stamp and line break included.
    [[nodiscard]] std::vector<std::string> Lines() const;
    // The same lines without the leading time stamp and the trailing line break.
    [[nodiscard]] std::vector<std::string> Messages() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// A log line without its "2025/03/01 14:05:09[.123456] " prefix and its trailing line break; a line without
// such a prefix is only stripped of the line break.
[[nodiscard]] std::string_view StripStamp(std::string_view line);

}  // namespace vorn::logging
