// The download's destination file, created for its owner alone. Platform code: Linux gives the mode at
// creation, so the file is never readable by others even for a moment; on Windows the update area's access
// list decides.
#pragma once

#include <cstdio>
#include <memory>

#include "base/error.hpp"
#include "base/files.hpp"

namespace vorn::atualizacao::detail {

struct FecharArquivo {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using Arquivo = std::unique_ptr<std::FILE, FecharArquivo>;

// Creates or truncates `caminho` for writing, readable and writable by its owner only. Errors carry the
// system's text.
[[nodiscard]] Result<Arquivo> criarSoDoDono(const fs::path& caminho);

}  // namespace vorn::atualizacao::detail
