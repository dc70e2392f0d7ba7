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
    if (done == 0 || done == data.size()) return done;
    // A full disk took part of the line and refused the rest. Cut that part off again, so the file never
    // holds a torn line that the next one would be glued to. Appending leaves the offset at the end of our
    // own bytes; when someone else has appended since, their bytes stay and so do ours.
    const off_t end = ::lseek(static_cast<int>(h_), 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(static_cast<int>(h_), &st) != 0 || st.st_size != end) return done;
    if (::ftruncate(static_cast<int>(h_), end - static_cast<off_t>(done)) != 0) return done;
    return 0;
}

void LogFile::Close() noexcept {
    if (h_ != kClosed) ::close(static_cast<int>(std::exchange(h_, kClosed)));
}

}  // namespace vorn::logging::detail
