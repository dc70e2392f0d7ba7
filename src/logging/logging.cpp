/*
 * Turns messages into stamped lines and hands each to a main writer, then to an optional mirror.
 * New settles the path of agent.log and passes it to NewFile, which opens the rotating file and
 * adds standard output when interactive. NewStdout builds a logger with no file behind it.
 */
#include "logging/logging.hpp"

#include <string>
#include <system_error>

#include "base/time.hpp"
#include "config/config.hpp"

namespace vorn::logging {

Logger::Logger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> mirror, Stamp stamp)
    : out_(std::move(out)), mirror_(std::move(mirror)), stamp_(stamp) {}

void Logger::Print(std::string_view message) {
    std::string line = Time::Now().LocalLogStamp();
    if (stamp_ == Stamp::Seconds && line.size() > 19) line.resize(19);  // drop ".123456"
    // The 2 covers the space and the line break, so the appends below need no further allocation.
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    if (!message.ends_with('\n')) line += '\n';

    // Only the writes are under the lock; the line is built before it is taken.
    const std::lock_guard lock(mu_);
    (void)out_->Write(line);
    // The console shows every line, also one the file could not take.
    if (mirror_) (void)mirror_->Write(line);
}

Result<std::shared_ptr<Logger>> NewFile(const fs::path& path, bool interactive) {
    // A bare file name has no parent folder and goes straight to opening.
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return Failf("mkdir {}: {}", PathToUTF8(path.parent_path()), ec.message());
    }
    auto file = RotatingWriter::Open(path);
    if (!file) return Fail(file.error());
    std::shared_ptr<Writer> mirror;
    if (interactive) mirror = std::make_shared<StdoutWriter>();
    return std::make_shared<Logger>(std::shared_ptr<Writer>(std::move(*file)), std::move(mirror));
}

Result<std::shared_ptr<Logger>> New(const fs::path& dataDir, bool interactive) {
    auto path = config::Path(dataDir, "agent.log");
    if (!path) return Fail(path.error());
    return NewFile(*path, interactive);
}

std::shared_ptr<Logger> NewStdout() {
    return std::make_shared<Logger>(std::make_shared<StdoutWriter>(), nullptr, Stamp::Seconds);
}

}  // namespace vorn::logging
