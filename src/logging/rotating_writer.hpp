// The size-bounded log file. Before a line would take the file past the limit, the file becomes
// "<name>.1" (replacing the previous one) and a new file starts, so a machine left alone for years holds
// at most about twice the limit in log files. One lock serialises every line and every rotation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "logging/logfile.hpp"
#include "logging/writer.hpp"

namespace vorn::logging {

class RotatingWriter final : public Writer {
  public:
    // 10 MiB. A file may reach exactly this size; one byte more rotates first.
    static constexpr std::int64_t kLimit = 10485760;

    // Opens `path` for appending (creating it) and takes its current size.
    [[nodiscard]] static Result<std::unique_ptr<RotatingWriter>> Open(fs::path path);

    // Writes one line whole, rotating first when it would not fit. A failed rotation loses that line and
    // is tried again at the next one.
    Result<std::size_t> Write(std::string_view line) override;

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    // Use Open; the key keeps construction of an unopened writer inside this class.
    RotatingWriter(Key, fs::path path) : path_(std::move(path)) {}

  private:
    Result<void> open();

    std::mutex mu_;
    const fs::path path_;
    detail::LogFile file_;
    std::int64_t size_ = 0;  // size at opening plus every byte written since
};

}  // namespace vorn::logging
