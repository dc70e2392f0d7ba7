// The real Service Control Manager behind scm::Api, for the Windows platform file and its tests.
#pragma once

#include <memory>

#include "svc/scm.hpp"

namespace vorn::svc {

[[nodiscard]] std::unique_ptr<scm::Api> NewWindowsScmApi();

}  // namespace vorn::svc
