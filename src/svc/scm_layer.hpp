// The service layer on the Service Control Manager: registering, removing, starting and stopping the
// service, and running a Program under the manager or, from a console, in the foreground. It is written
// against scm::Api and the clock only, so every error path is tested on any platform; on Windows
// NewServiceLayer() gives it the real manager.
//
// Starting and stopping wait up to 30 s for the service to reach its state, polling every 200 ms. A stop
// that arrives while the service is still starting waits for the start to finish and then stops it; an
// install that finds the previous registration marked for deletion waits up to 30 s for it to go. Under the
// manager, the service is reported stopped only after the program's work has really ended, with progress
// reported while it ends.
#pragma once

#include <chrono>
#include <memory>

#include "base/clock.hpp"
#include "svc/agenda.hpp"
#include "svc/scm.hpp"
#include "svc/service_layer.hpp"

namespace vorn::svc {

inline constexpr std::chrono::seconds kScmStateLimit{30};
inline constexpr std::chrono::milliseconds kScmPoll{200};
// The wait hint of the pending states, and how often a stopping service reports progress within it.
inline constexpr std::chrono::milliseconds kScmWaitHint{10000};
inline constexpr std::chrono::milliseconds kScmStopProgress{2000};

// `clock` measures and makes the waits; it must outlive the layer.
[[nodiscard]] std::unique_ptr<ServiceLayer> NewScmLayer(std::unique_ptr<scm::Api> api, Clock& clock);

}  // namespace vorn::svc
