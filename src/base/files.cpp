#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

namespace vorn {

fs::path PathFromUTF8(std::string_view utf8) {
    // A char8_t string tells std::filesystem the bytes are UTF-8; a plain string would be read in the ANSI
    // code page on Windows.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUTF8(const fs::path& p) {
    try {
        const std::u8string u = p.u8string();
        return std::string(reinterpret_cast<const char*>(u.data()), u.size());
    } catch (const std::exception&) {
        // A Windows name with an unpaired surrogate has no UTF-8 form; keep what is ASCII so the name
        // still means something in a message.
        std::string out;
        for (const auto c : p.native()) out += static_cast<unsigned>(c) < 0x80U ? static_cast<char>(c) : '?';
        return out;
    }
}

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

const Error ErrNotExist("arquivo inexistente");

Result<void> RemoveFile(const fs::path& p) {
    std::error_code ec;
    if (fs::remove(p, ec)) return {};
    if (!ec) return Fail(Wrap(ErrNotExist, "remover {}: ", PathToUTF8(p)));
    return Failf("remover {}: {}", PathToUTF8(p), ec.message());
}

}  // namespace vorn
