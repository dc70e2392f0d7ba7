// What the server answers to a delivered snapshot, and the two refusals the monitoring loop tells apart.
#pragma once

#include <string>
#include <string_view>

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

// Lenient: the first JSON value of the text is decoded and whatever follows it ignored; text that does not
// start with a JSON object gives an empty reply; a key of the wrong type is left at its zero value while
// the others are still taken.
[[nodiscard]] RespostaDoIngest DecodeRespostaDoIngest(std::string_view text);

}  // namespace vorn::transport
