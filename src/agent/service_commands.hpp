// The commands that register, control and configure the service: install, uninstall, start, stop, restart
// and provision. They talk to the platform's service layer, which tests replace.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/address.hpp"
#include "config/locations.hpp"
#include "svc/service_layer.hpp"

namespace vorn::agent {

// The example address shown in the -server help and in the address message.
inline constexpr const char* kExemploServidor = config::kExemploDeServidor;

// One of install, uninstall, start, stop, restart. Prints "<word>: ok" or "<word> falhou: <error>".
[[nodiscard]] int controlService(const std::string& word, svc::ServiceLayer& layer, std::ostream& out,
                                 std::ostream& err);

// Saves the server address and installation code (after checking both) in the data directory of `at`, then
// registers the service if needed and restarts it. `args` are the arguments after the command word.
[[nodiscard]] int runProvision(const std::vector<std::string>& args, svc::ServiceLayer& layer,
                               std::ostream& out, std::ostream& err, const config::Locations& at);

// True when an install failure means the service is registered already.
[[nodiscard]] bool servicoJaExiste(const Error& err);

}  // namespace vorn::agent
