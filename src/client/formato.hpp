// How the desktop client writes numbers, sizes, times and the monitoring service's state for people: one
// decimal with a comma, binary units written "GB"/"TB"/"MB"/"KB", local clock times. The machine view,
// the update bar and the tray's status line all take their texts from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace vorn::client {

// `x` with exactly one digit after the decimal comma, correctly rounded: 64 → "64,0", 0.46 → "0,5".
[[nodiscard]] std::string decimal(double x);

// A byte count in binary gigabytes (or terabytes from 1024 GiB on): below 100 GiB with one decimal, from
// 100 GiB whole, as "466 GB", "64,0 GB", "1,0 TB".
[[nodiscard]] std::string label(std::uint64_t bytes);

// A package size: empty for 0 or less, "%d KB" (rounded to the nearest KiB, at least 1) below 1 MiB, one
// decimal of MiB from there, as "117,7 MB".
[[nodiscard]] std::string tamanhoLegivel(std::int64_t bytes);

// The words for a service state number as the service manager reports it (1 stopped, 2 start pending,
// 3 stop pending, 4 running; anything else "Desconhecido").
[[nodiscard]] std::string_view palavraDoEstado(int estado);
// The word of a service whose state could not be read.
inline constexpr std::string_view kNaoInstalado = "Não instalado";

// "15:04:05" of `t` in the machine's local time.
[[nodiscard]] std::string horaLocal(const Time& t);
// "02/01/2006" of `t` in the machine's local time.
[[nodiscard]] std::string dataLocal(const Time& t);
// "15:04" of `t` at the offset it was written with, without conversion (event times are kept in UTC).
[[nodiscard]] std::string horaEMinutoComoGravado(const Time& t);

}  // namespace vorn::client
