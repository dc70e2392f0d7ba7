/*
 * Opens the download's destination as a raw descriptor, then wraps it in a stdio stream that the
 * caller owns and closes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "atualizacao/arquivo.hpp"

namespace vorn::atualizacao::detail {

Result<Arquivo> criarSoDoDono(const fs::path& caminho) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Failf("{}", SystemErrorText(errno));
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        // Saved before close, which may overwrite errno.
        const int code = errno;
        ::close(fd);
        return Failf("{}", SystemErrorText(code));
    }
    return Arquivo(f);
}

}  // namespace vorn::atualizacao::detail
