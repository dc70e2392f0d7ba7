// The agent's service definition. Running the service, the control commands and provision all build it
// here, so the three agree.
#pragma once

#include "svc/service_layer.hpp"

namespace vorn::svc {

inline constexpr const char* kServiceName = "VornAgent";

// The definition with the running executable as the service's program. Fails only when the executable's
// path cannot be read.
[[nodiscard]] Result<Definition> DefinicaoDoServico();

}  // namespace vorn::svc
