/*
 * Turns raw numbers, state codes and times into display text without shared state; the size
 * functions pick a unit first, then leave one-decimal results to decimal.
 */
#include "client/formato.hpp"

#include <fmt/format.h>

namespace vorn::client {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::int64_t kMiB = 1024 * 1024;

}  // namespace

std::string decimal(double x) {
    // fmt rounds the exact binary value, so 0.25 gives "0.2" and 0.46 "0.5".
    std::string s = fmt::format("{:.1f}", x);
    // Infinity and NaN print without a point, so they pass through unchanged.
    if (const auto ponto = s.find('.'); ponto != std::string::npos) s[ponto] = ',';
    return s;
}

std::string label(std::uint64_t bytes) {
    const double g = static_cast<double>(bytes) / kGiB;
    // The unit is chosen before rounding, so 99.97 GiB still takes the one-decimal branch and
    // gives "100,0 GB".
    if (g >= 1024) return decimal(g / 1024) + " TB";
    if (g < 100) return decimal(g) + " GB";
    return fmt::format("{:.0f} GB", g);
}

std::string tamanhoLegivel(std::int64_t bytes) {
    if (bytes <= 0) return {};
    if (bytes >= kMiB) return decimal(static_cast<double>(bytes) / static_cast<double>(kMiB)) + " MB";
    // Adding 512 makes the integer division round to nearest: 1536 bytes give 2 KB, while 100 give
    // 0, raised to 1.
    return fmt::format("{} KB", std::max<std::int64_t>((bytes + 512) / 1024, 1));
}

std::string_view palavraDoEstado(int estado) {
    switch (estado) {
        case 1:
            return "Parado";
        case 2:
            return "Iniciando...";
        case 3:
            return "Parando...";
        case 4:
            return "Rodando";
        default:
            return "Desconhecido";
    }
}

// Local time through the log stamp ("2006/01/02 15:04:05.000000"), which already converts with the
// platform's own time-zone rules on both systems.
std::string horaLocal(const Time& t) {
    // Skips the date and its space, and drops the fraction.
    return t.LocalLogStamp().substr(11, 8);
}

std::string dataLocal(const Time& t) {
    const std::string s = t.LocalLogStamp();
    return fmt::format("{}/{}/{}", s.substr(8, 2), s.substr(5, 2), s.substr(0, 4));
}

std::string horaEMinutoComoGravado(const Time& t) {
    constexpr std::int64_t kDia = 24 * 3600;
    // C++ remainders keep the dividend's sign, so times before 1970 need the extra day: -3600
    // becomes 82800, "23:00".
    const std::int64_t segundos = ((t.Unix() + t.Offset()) % kDia + kDia) % kDia;
    return fmt::format("{:02}:{:02}", segundos / 3600, segundos / 60 % 60);
}

}  // namespace vorn::client
