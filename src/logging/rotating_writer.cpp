#include "logging/rotating_writer.hpp"

#include <system_error>

namespace vorn::logging {

Result<std::unique_ptr<RotatingWriter>> RotatingWriter::Open(fs::path path) {
    auto w = std::make_unique<RotatingWriter>(Key{}, std::move(path));
    if (auto r = w->open(); !r) return Fail(r.error());
    return w;
}

Result<void> RotatingWriter::open() {
    auto opened = detail::LogFile::Open(path_);
    if (!opened) return Fail(opened.error());
    file_ = std::move(opened->file);
    size_ = opened->size;
    return {};
}

Result<std::size_t> RotatingWriter::Write(std::string_view line) {
    const std::lock_guard lock(mu_);
    if (size_ + static_cast<std::int64_t>(line.size()) > kLimit) {
        file_.Close();
        fs::path previous = path_;
        previous += ".1";
        // Failures here surface when the new file cannot be opened; a leftover file is simply replaced.
        std::error_code ignored;
        fs::remove(previous, ignored);
        fs::rename(path_, previous, ignored);
        if (auto r = open(); !r) return Fail(r.error());
    } else if (!file_.IsOpen()) {
        // An earlier rotation renamed the file but could not open a new one: start it now instead of
        // writing to a closed handle.
        if (auto r = open(); !r) return Fail(r.error());
    }
    std::optional<Error> err;
    const std::size_t n = file_.Write(line, err);
    size_ += static_cast<std::int64_t>(n);
    if (err) return Fail(*err);
    return n;
}

}  // namespace vorn::logging
