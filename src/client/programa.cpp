#include "client/programa.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <thread>
#include <utility>

#include "adminauth/adminauth.hpp"
#include "appinfo/appinfo.hpp"
#include "assinatura/assinatura.hpp"
#include "atualizacao/atualizacao.hpp"
#include "client/app.hpp"
#include "client/atualizar.hpp"
#include "client/bandeja.hpp"
#include "client/comando.hpp"
#include "client/instalacao.hpp"
#include "client/instancia.hpp"
#include "client/janela.hpp"
#include "client/maquina.hpp"
#include "client/metodos.hpp"
#include "client/page_files.hpp"
#include "client/page_transport.hpp"
#include "client/ponte.hpp"
#include "client/status_loop.hpp"
#include "client/suporte.hpp"
#include "elevate/elevador.hpp"
#include "svcstatus/svcstatus.hpp"
#include "transport/http.hpp"

namespace vorn::client {
namespace {

// The shell of a client without a display: no window to show or hide, and the run lasts until a quit gets
// past onBeforeClose.
class SemJanela final : public Shell {
  public:
    explicit SemJanela(App& app) : app_(app) {}
    void Show() override {}
    void Hide() override {}
    void Unminimise() override {}
    void Quit() override {
        if (app_.onBeforeClose() != Fechamento::Permitir) return;
        std::lock_guard lk(mu_);
        fim_ = true;
        cv_.notify_all();
    }
    // Nothing on this machine can show a page: the user's browser is wherever they opened the address.
    void OpenExternal(const std::string&) override {}

    void Rodar() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return fim_; });
    }

  private:
    App& app_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool fim_ = false;
};

// The status loop on a thread of its own, stopped (and joined) with its owner.
class TarefaDeStatus {
  public:
    explicit TarefaDeStatus(std::function<void(const std::string&, const std::string&)> mostrar)
        : tarefa_([this, mostrar = std::move(mostrar)](const std::stop_token& st) {
              statusLoop(
                  LacoDeStatus{.consultar = [](std::string_view nome) { return svcstatus::Query(nome); },
                               .mostrar = mostrar,
                               .esperar =
                                   [this, &st](std::chrono::milliseconds d) {
                                       std::unique_lock lk(mu_);
                                       cv_.wait_for(lk, st, d, [] { return false; });
                                       return !st.stop_requested();
                                   }});
          }) {}

  private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::jthread tarefa_;  // last: stopped and joined before the rest goes
};

ServedFiles arquivosDaPagina() {
    ServedFiles files;
    for (const PageFile& f : PageFiles()) {
        files["/" + std::string(f.path)] =
            ServedFile{.contentType = std::string(f.contentType), .bytes = f.bytes};
    }
    return files;
}

}  // namespace

int Principal(const std::vector<std::string>& args, const Ambiente& amb) {
    std::ostream& saida = *amb.saida;
    std::ostream& erro = *amb.erro;
    auto elevador = elevate::NewElevator();
    DependenciasDaInstalacao deps{.elevador = elevador.get(),
                                  .pastaTemporaria = amb.temporaria,
                                  .executavel = caminhoAtual(),
                                  .hashAdmin = std::string(adminauth::Hash()),
                                  .pastaDeDados = amb.pastaDeDados,
                                  .pid = pidAtual()};

    const Comando comando = tratarComando(args);
    if (comando.modo == Comando::Modo::DesinstalarPainel) {
        Instalacao(std::move(deps)).executarDesinstalacaoPainel(comando.pid);
        return 0;
    }
    const bool startup = comando.modo == Comando::Modo::Startup;

    Reserva reserva = reservarInstancia(LocalDaInstancia{.pasta = amb.pastaDaInstancia}, startup);
    if (reserva.situacao == Reserva::Situacao::OutraAtiva) return 0;

    SinaisDoProcesso sinais;
    App app(sinais);
    const Ponte ponte(amb.pastaDeDados, transport::NewHttpClient());
    const Suporte suporte(ponte, sinais.chamadas.Ctx());
    const Maquina maquina(
        OpcoesDaMaquina{.dataDir = amb.pastaDeDados,
                        .versao = std::string(appinfo::Version()),
                        .estadoDoServico = [](std::string_view nome) { return svcstatus::Query(nome); },
                        .ctx = sinais.chamadas.Ctx()});
    Atualizador atualizador(
        OpcoesDaAtualizacao{.portalBase = std::string(atualizacao::PortalBase()),
                            .politica = assinatura::PoliticaPadrao(),
                            .assinanteEsperado = std::string(assinatura::AssinanteEsperado()),
                            .pastaTemporaria = amb.temporaria,
                            .versao = std::string(appinfo::Version()),
                            .ctx = sinais.chamadas.Ctx()},
        *elevador, sinais.instaladorAberto);
    Instalacao instalacao(std::move(deps));

    PageTransport transporte(
        MetodosDaPagina(ObjetosDaPagina{.app = app,
                                        .suporte = suporte,
                                        .maquina = maquina,
                                        .atualizador = atualizador,
                                        .instalacao = instalacao,
                                        .portal = std::string(atualizacao::PortalBase())}),
        arquivosDaPagina());
    if (auto r = transporte.Start(); !r) {
        erro << "Erro: " << r.error().Text() << '\n';
        return 1;
    }
    // The address, token included, also with a window: the page opens in any local browser as well.
    saida << "Vorn Suporte: " << transporte.Address() << std::endl;

    Instancia* instancia = reserva.instancia.get();
    auto novaJanela = NovaJanela(app, OpcoesDaJanela{.endereco = transporte.Address(),
                                                     .escondida = startup,
                                                     .navegador = amb.navegador,
                                                     .perfil = amb.perfilDoNavegador,
                                                     .modulo = amb.moduloGrafico,
                                                     .automacao = amb.automacaoDaJanela});
    // A window that cannot be made leaves the client as it is without a display: reachable at its address.
    if (!novaJanela) erro << "Erro: " << novaJanela.error().Text() << '\n';
    std::unique_ptr<Janela> janela = novaJanela ? std::move(*novaJanela) : nullptr;
    if (!janela) {
        SemJanela shell(app);
        app.AoIniciar(&shell, nullptr);
        if (amb.aoPedirFim) amb.aoPedirFim([&app] { app.Encerrar(); });
        // Nobody sees a status line here, but the loop keeps the service's state read as with a tray.
        const TarefaDeStatus status([](const std::string&, const std::string&) {});
        // A second start asks for the window this copy does not have: the address is all it can give.
        if (instancia != nullptr)
            instancia->aoPediremParaMostrar([&saida, endereco = transporte.Address()] {
                saida << "Vorn Suporte: " << endereco << std::endl;
            });
        shell.Rodar();
        if (amb.aoPedirFim) amb.aoPedirFim(nullptr);
        sinais.Encerrar();  // the calls still running end now, so the listener stops at once
        transporte.Shutdown();
        return 0;
    }

    std::unique_ptr<BandejaDoSistema> bandeja;
    std::unique_ptr<TarefaDeStatus> status;
    auto res = janela->Rodar([&] {
        bandeja = IniciarBandeja(EventosDaBandeja{.aoClicar = [&app](AcaoDaBandeja a) { executar(app, a); },
                                                  .aoTerminar = [&app] { app.onExit(); }},
                                 amb.pastaDaInstancia);
        app.AoIniciar(janela.get(), bandeja.get());
        if (amb.aoPedirFim) amb.aoPedirFim([&app] { app.Encerrar(); });
        status = std::make_unique<TarefaDeStatus>(
            [b = bandeja.get()](const std::string& linha, const std::string& dica) {
                if (b != nullptr) b->DefinirStatus(linha, dica);
            });
        if (instancia != nullptr) instancia->aoPediremParaMostrar([&app] { app.mostrar(); });
    });
    // The stop handler, the listener and the status loop end before the tray and the window they call.
    if (amb.aoPedirFim) amb.aoPedirFim(nullptr);
    reserva.instancia.reset();
    status.reset();
    sinais.Encerrar();
    transporte.Shutdown();
    bandeja.reset();
    if (!res) {
        erro << "Erro: " << res.error().Text() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace vorn::client
