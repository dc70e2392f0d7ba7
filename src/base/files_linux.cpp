#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <utility>

#include "base/files.hpp"

namespace vorn {

std::string SystemErrorText(int code) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be in buf.
    return strerror_r(code, buf, sizeof buf);
}

namespace {

Result<void> WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(Error(SystemErrorText(errno)));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The temporary file until it has been renamed over the target: closed and removed on any failure.
struct TempFile {
    fs::path path;
    int fd = -1;
    bool renamed = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!renamed && !path.empty()) ::unlink(path.c_str());
    }
};

// 16 lowercase hexadecimal digits: AtomicTempTarget recognises the temporary names by them.
std::string RandomSuffix() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

}  // namespace

namespace {

std::string ErrnoText(int e) {
    return e != 0 ? std::generic_category().message(e) : std::string("erro de entrada/saída");
}

Result<std::string> Read(const fs::path& p, std::optional<std::uintmax_t> max) {
    errno = 0;
    std::ifstream in(p, std::ios::binary);
    if (!in) return Failf("ler {}: {}", PathToUTF8(p), ErrnoText(errno));
    std::string out;
    // The size is only a hint (the file may change while it is read), but it spares a large file the
    // repeated growth of the buffer.
    std::error_code ec;
    if (const auto size = fs::file_size(p, ec); !ec) {
        out.reserve(static_cast<std::size_t>(max ? std::min<std::uintmax_t>(size, *max + 1) : size));
    }
    std::string chunk(64 * 1024, '\0');
    while (true) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        out.append(chunk.data(), n);
        if (max && out.size() > *max) return Failf("ler {}: arquivo maior que {} bytes", PathToUTF8(p), *max);
    }
    if (in.bad()) return Failf("ler {}: {}", PathToUTF8(p), ErrnoText(errno));
    return out;
}

}  // namespace

Result<std::string> ReadFile(const fs::path& p) {
    return Read(p, std::nullopt);
}

Result<std::string> ReadFileCapped(const fs::path& p, std::uintmax_t max) {
    return Read(p, max);
}

Result<void> WriteFileAtomic(const fs::path& target, std::string_view data, const fs::path& tempDir,
                             const FileAccess& access, Durability durability) {
    const bool synced = durability == Durability::kSynced;
    const std::string where = PathToUTF8(target);
    fs::path dir = tempDir.empty() ? target.parent_path() : tempDir;
    if (dir.empty()) dir = ".";

    TempFile tmp;
    for (int attempt = 0; tmp.fd < 0; ++attempt) {
        tmp.path = dir / ("." + target.filename().native() + "." + RandomSuffix() + ".tmp");
        tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, access.mode);
        if (tmp.fd < 0 && (errno != EEXIST || attempt >= 8)) {
            const int e = errno;
            tmp.path.clear();  // not ours: nothing to remove
            return Failf("gravar {}: criar temporário: {}", where, SystemErrorText(e));
        }
    }
    // The umask can only have narrowed the mode at creation; give the file exactly its mode before any byte
    // is in it.
    if (::fchmod(tmp.fd, access.mode) != 0)
        return Failf("gravar {}: criar temporário: {}", where, SystemErrorText(errno));
    if (auto w = WriteAll(tmp.fd, data); !w) return Failf("gravar {}: {}", where, w.error().Text());
    if (synced && ::fsync(tmp.fd) != 0) return Failf("gravar {}: fsync: {}", where, SystemErrorText(errno));
    const int fd = std::exchange(tmp.fd, -1);
    if (::close(fd) != 0) return Failf("gravar {}: {}", where, SystemErrorText(errno));
    if (::rename(tmp.path.c_str(), target.c_str()) != 0)
        return Failf("gravar {}: renomear: {}", where, SystemErrorText(errno));
    tmp.renamed = true;
    if (!synced) return {};

    // The rename itself is durable only once the folder's entry is on disk.
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return Failf("gravar {}: abrir pasta: {}", where, SystemErrorText(errno));
    // Some file systems cannot sync a folder (EINVAL); the rename has been done all the same.
    const int rc = ::fsync(dfd);
    const int e = errno;
    ::close(dfd);
    if (rc != 0 && e != EINVAL) return Failf("gravar {}: fsync da pasta: {}", where, SystemErrorText(e));
    return {};
}

Result<void> WriteFileInPlace(const fs::path& target, std::string_view data) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Failf("gravar {}: {}", PathToUTF8(target), SystemErrorText(errno));
    auto w = WriteAll(fd, data);
    const int rc = ::close(fd);
    const int e = errno;
    if (!w) return Failf("gravar {}: {}", PathToUTF8(target), w.error().Text());
    if (rc != 0) return Failf("gravar {}: {}", PathToUTF8(target), SystemErrorText(e));
    return {};
}

Result<bool> RemoveFileIfHolds(const fs::path& p, std::string_view content) {
    const auto failed = [&](int code) -> Result<bool> {
        if (code == ENOENT) return false;
        return Failf("remover {}: {}", PathToUTF8(p), SystemErrorText(code));
    };
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    struct stat held {};
    std::string text(content.size(), '\0');
    bool same = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                held.st_size == static_cast<off_t>(content.size());
    for (std::size_t done = 0; same && done < text.size();) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) same = false;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    if (!same || text != content) return false;
    // Replacing the file renames another one over the name: the name must still lead to the file just read.
    struct stat now {};
    if (::lstat(p.c_str(), &now) != 0) return failed(errno);
    if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) return false;
    if (::unlink(p.c_str()) != 0) return failed(errno);
    return true;
}

}  // namespace vorn
