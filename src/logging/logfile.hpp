// The log file handle: opened for appending (every write lands at the end, whoever else appends), created
// when missing, closed by its destructor. Platform files implement it with the system's own calls so the
// errors carry the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"

namespace vorn::logging::detail {

class LogFile {
  public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(LogFile&& o) noexcept : h_(std::exchange(o.h_, kClosed)), path_(std::move(o.path_)) {}
    LogFile& operator=(LogFile&& o) noexcept {
        if (this != &o) {
            Close();
            h_ = std::exchange(o.h_, kClosed);
            path_ = std::move(o.path_);
        }
        return *this;
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    struct Opened;
    // Opens `path` for appending, creating it, and reads its size. When the size cannot be read the file
    // is closed again and that error returned.
    [[nodiscard]] static Result<Opened> Open(const fs::path& path);

    [[nodiscard]] bool IsOpen() const noexcept { return h_ != kClosed; }
    // Writes all of `data` or none of it: when the system takes only part (a full disk), that part is
    // removed again. Gives the bytes the file kept and, when that is not all of them, the error.
    std::size_t Write(std::string_view data, std::optional<Error>& err);
    void Close() noexcept;

  private:
    // -1 is both an invalid descriptor and INVALID_HANDLE_VALUE.
    static constexpr std::intptr_t kClosed = -1;
    LogFile(std::intptr_t h, fs::path path) : h_(h), path_(std::move(path)) {}

    std::intptr_t h_ = kClosed;
    fs::path path_;
};

struct LogFile::Opened {
    LogFile file;
    std::int64_t size = 0;
};

}  // namespace vorn::logging::detail
