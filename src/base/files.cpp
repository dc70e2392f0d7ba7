#include "base/files.hpp"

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

std::optional<std::string> AtomicTempTarget(std::string_view name) {
    // As both WriteFileAtomic implementations name their temporary file.
    constexpr std::size_t kSuffixDigits = 16;
    constexpr std::string_view kEnd = ".tmp";
    if (name.size() < 1 + 1 + 1 + kSuffixDigits + kEnd.size() || !name.starts_with('.') ||
        !name.ends_with(kEnd))
        return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(kEnd.size());
    const std::string_view digits = name.substr(name.size() - kSuffixDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    name.remove_suffix(kSuffixDigits);
    if (!name.ends_with('.')) return std::nullopt;
    name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

const Error ErrNotExist("arquivo inexistente");

Result<void> RemoveFile(const fs::path& p) {
    std::error_code ec;
    if (fs::remove(p, ec)) return {};
    if (!ec) return Fail(Wrap(ErrNotExist, "remover {}: ", PathToUTF8(p)));
    return Failf("remover {}: {}", PathToUTF8(p), ec.message());
}

}  // namespace vorn
