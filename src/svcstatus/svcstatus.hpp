// The state of an installed service, as the desktop client shows it: Query asks the service manager without
// administrator rights (the Service Control Manager on Windows, systemd on Linux) and gives the state
// number of the Windows numbering; the words and the tray's status line are made from that number here so
// every view names the states alike.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::svcstatus {

// The Windows state numbers.
inline constexpr int kParado = 1;
inline constexpr int kIniciando = 2;
inline constexpr int kParando = 3;
inline constexpr int kRodando = 4;
inline constexpr int kContinuando = 5;
inline constexpr int kPausando = 6;
inline constexpr int kPausado = 7;

struct Gerenciador {
    // Linux: the systemctl program. Unused on Windows.
    std::string systemctl = "/usr/bin/systemctl";
};

// The current state of the service `name`. Errors: "svcstatus: conectar ao SCM: %w", "svcstatus: nome do
// serviço: %w", "svcstatus: abrir serviço %s: %w" (also for a service that does not exist),
// "svcstatus: consultar status: %w". On Linux the unit is `<name>.service`: active 4, inactive or failed
// 1, activating 2, deactivating 3, any other state kPausado (which reads "Desconhecido").
[[nodiscard]] Result<int> Query(std::string_view name, const Gerenciador& gerenciador = {});

// "Parado", "Iniciando...", "Parando...", "Rodando", or "Desconhecido" for any other number.
[[nodiscard]] std::string_view PalavraDoEstado(int estado);

// The tray's status line: "Monitoramento: " and the state's word, or "Monitoramento: não instalado" when
// the state could not be read.
[[nodiscard]] std::string LinhaDeStatus(const Result<int>& estado);
// The tray's tooltip for a status line: "Vorn Suporte — " and the line.
[[nodiscard]] std::string DicaDaBandeja(std::string_view linha);

}  // namespace vorn::svcstatus
