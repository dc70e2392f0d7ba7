// What the server answers to a delivered snapshot, and the two refusals the monitoring loop tells apart.
#pragma once

#include <string>

#include "base/error.hpp"

namespace vorn::transport {

struct RespostaDoIngest {
    bool Uninstall = false;      // uninstall: remove everything from this machine
    bool WantInventory = false;  // want_inventory: upload an inventory
    std::string ClientName;      // client_name: the customer company
    bool SupportNovo = false;    // support_novo: a support message waits for the user
};

// "máquina aguardando aprovação no CRM" (403) and "credencial recusada pelo servidor" (401).
extern const Error ErrAguardandoAprovacao;
extern const Error ErrCredencialRecusada;

}  // namespace vorn::transport
