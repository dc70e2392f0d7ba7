/*
 * Opens the destination as a binary stream, creating or emptying it, and hands ownership to the
 * caller.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "atualizacao/arquivo.hpp"

namespace vorn::atualizacao::detail {

Result<Arquivo> criarSoDoDono(const fs::path& caminho) {
    std::FILE* f = ::_wfopen(caminho.c_str(), L"wb");
    if (f == nullptr) return Failf("{}", std::strerror(errno));
    return Arquivo(f);
}

}  // namespace vorn::atualizacao::detail
