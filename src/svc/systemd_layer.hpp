// The Linux service layer: a systemd unit in `unitDir` controlled through `systemctl`. Both are parameters so
// tests use a temporary folder and a stub program.
#pragma once

#include <memory>
#include <string>

#include "svc/service_layer.hpp"

namespace vorn::svc {

[[nodiscard]] std::unique_ptr<ServiceLayer> NewSystemdLayer(std::string unitDir, std::string systemctl);

// The unit file text for a definition.
[[nodiscard]] std::string UnitText(const Definition& def);

}  // namespace vorn::svc
