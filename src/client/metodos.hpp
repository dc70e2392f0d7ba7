// The page's methods by name, as the page transport serves them: each takes its arguments in the order and
// of the JSON types the page sends, calls the object that does the work and turns its answer into the JSON
// the page reads. The objects must outlive the table.
#pragma once

#include <string>

#include "client/app.hpp"
#include "client/atualizar.hpp"
#include "client/instalacao.hpp"
#include "client/maquina.hpp"
#include "client/page_transport.hpp"
#include "client/suporte.hpp"

namespace vorn::client {

struct ObjetosDaPagina {
    App& app;
    const Suporte& suporte;
    const Maquina& maquina;
    Atualizador& atualizador;
    Instalacao& instalacao;
    std::string portal;  // the download portal's base address, which "Downloads" opens
};

[[nodiscard]] MethodTable MetodosDaPagina(const ObjetosDaPagina& o);

}  // namespace vorn::client
