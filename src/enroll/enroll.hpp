// Whether this machine still has to enrol, and doing it: the installation code from the configuration is
// traded once for the machine's credential, which is then kept by the store and the code cleared from
// config.json. A credential that exists but cannot be read is an error, never a reason to enrol again.
// The server is asked only once the credential it grants can be stored (store::ProbeSave); one granted but
// then not stored is kept by this process and stored at its next attempt instead of enrolling again.
#pragma once

#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "store/store.hpp"
#include "transport/client.hpp"

namespace vorn::enroll {

[[nodiscard]] Result<store::Credential> EnsureEnrolled(const Context& ctx, const transport::Client& client,
                                                       const config::Config& cfg);

// The machine's stable identifier: the registry's MachineGuid on Windows, /etc/machine-id on Linux.
[[nodiscard]] Result<std::string> hardwareID();
// The host name the system reports (the physical DNS host name on Windows).
[[nodiscard]] Result<std::string> hostname();

}  // namespace vorn::enroll
