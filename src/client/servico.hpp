// The monitoring service the client watches and manages, by its service name.
#pragma once

#include <string_view>

namespace vorn::client {

inline constexpr std::string_view kServicoMonitorado = "VornAgent";

}  // namespace vorn::client
