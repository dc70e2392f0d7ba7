// The application icon as a PNG built into the program (recursos/png), for the Linux window and tray.
// Windows takes its icon from the program's resources instead.
#pragma once

#include <span>
#include <string_view>

namespace vorn::client {

struct ArquivoDeIcone {
    std::string_view path;
    std::string_view contentType;
    std::string_view bytes;
};

[[nodiscard]] std::span<const ArquivoDeIcone> ArquivosDeIcone();

// The 256 px PNG ("VornSuporte.png").
[[nodiscard]] std::string_view IconePng();

}  // namespace vorn::client
