#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/logfile.hpp"

namespace vorn::logging::detail {
namespace {

Error systemError(const char* op, const fs::path& path, int code) {
    return Errorf("{} {}: {}", op, PathToUTF8(path), SystemErrorText(code));
}

}  // namespace

Result<LogFile::Opened> LogFile::Open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(systemError("open", path, errno));
    Opened opened{LogFile(fd, path), 0};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(systemError("stat", path, errno));  // closes the file
    opened.size = st.st_size;
    return opened;
}

std::size_t LogFile::Write(std::string_view data, std::optional<Error>& err) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(static_cast<int>(h_), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = systemError("write", path_, errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void LogFile::Close() noexcept {
    if (h_ != kClosed) ::close(static_cast<int>(std::exchange(h_, kClosed)));
}

}  // namespace vorn::logging::detail
