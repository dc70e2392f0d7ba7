// The tray's status line: the monitoring service's state, read at once and then every 10 s.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "client/servico.hpp"

namespace vorn::client {

inline constexpr std::chrono::seconds kIntervaloDoStatus{10};

struct LacoDeStatus {
    // The service's state number (svcstatus::Query, or a test's stand-in).
    std::function<Result<int>(std::string_view)> consultar;
    // Sets the status item's title and the tray's tooltip.
    std::function<void(const std::string& linha, const std::string& dica)> mostrar;
    // Sleeps the interval; false when the loop should end (the process is quitting).
    std::function<bool(std::chrono::milliseconds)> esperar;
};

// Runs until `esperar` answers false.
void statusLoop(const LacoDeStatus& laco);

}  // namespace vorn::client
