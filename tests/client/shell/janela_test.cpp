// The Linux shell on an X server (run under xvfb-run and dbus-run-session): the real VornSuporte paints
// the page at its size, closing hides it, a second start brings it forward, --startup stays hidden while a
// tray host exists and shows the window when none does, the window module is loaded only with a display and
// its absence leaves the client serving without a window; and the tray's menu in the same process.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/bandeja.hpp"
#include "client/modulo_grafico.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "x11.hpp"

extern char** environ;

namespace vorn::client::test {
namespace {

using namespace std::chrono_literals;
using vorn::test::TempDir;

// Polls `cond` every 50 ms for at most `limite`.
bool ate(std::chrono::milliseconds limite, const std::function<bool()>& cond) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fim) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// Owns (or gives up) the status notifier watcher's name on the session bus: the tray host the client
// looks for.
class Vigia {
  public:
    Vigia() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
    ~Vigia() {
        if (bus_ != nullptr) g_object_unref(bus_);
    }
    [[nodiscard]] bool Barramento() const { return bus_ != nullptr; }
    bool Ocupar() { return chamar("RequestName", g_variant_new("(su)", kNome, 4U)); }
    bool Soltar() { return chamar("ReleaseName", g_variant_new("(s)", kNome)); }

  private:
    static constexpr const char* kNome = "org.kde.StatusNotifierWatcher";
    bool chamar(const char* metodo, GVariant* args) {
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", metodo, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }
    GDBusConnection* bus_;
};

// How a Cliente is started, besides its arguments.
struct Partida {
    std::string programa = vorn::test::kClientExe;
    bool semTela = false;  // DISPLAY and WAYLAND_DISPLAY left out of its environment
};

// One VornSuporte process with its own folders (data, runtime, temporary) under `pasta`.
class Cliente {
  public:
    Cliente(const std::filesystem::path& pasta, std::vector<std::string> args, const std::string& nome,
            const Partida& partida = {})
        : saida_(pasta / (nome + ".out")), erros_(pasta / (nome + ".err")) {
        std::filesystem::create_directories(pasta / "run");
        std::filesystem::permissions(pasta / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v(*e);
            if (v.starts_with("ProgramData=") || v.starts_with("XDG_RUNTIME_DIR=") ||
                v.starts_with("TMPDIR="))
                continue;
            if (partida.semTela && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))) continue;
            env.push_back(v);
        }
        env.push_back("ProgramData=" + pasta.string());
        env.push_back("XDG_RUNTIME_DIR=" + (pasta / "run").string());
        env.push_back("TMPDIR=" + pasta.string());
        args.insert(args.begin(), partida.programa);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 1, saida_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&acoes, 2, erros_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, partida.programa.c_str(), &acoes, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&acoes);
    }
    ~Cliente() {
        if (pid_ > 0 && !terminado_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    [[nodiscard]] long Pid() const { return pid_; }
    // True once the page's address is printed (the transport serves).
    [[nodiscard]] bool Pronto() const { return Enderecos() > 0; }
    // How many times the page's address was printed: once at start, and again for each second start
    // while the client has no window to show.
    [[nodiscard]] int Enderecos() const {
        std::ifstream in(saida_);
        int n = 0;
        for (std::string linha; std::getline(in, linha);) {
            if (linha.starts_with("Vorn Suporte: http://127.0.0.1:")) ++n;
        }
        return n;
    }
    // What it wrote to its standard error so far.
    [[nodiscard]] std::string Erros() const {
        std::ifstream in(erros_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Whether a file whose path contains `parte` is mapped into the process now.
    [[nodiscard]] bool Mapeia(std::string_view parte) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/maps");
        for (std::string linha; std::getline(in, linha);) {
            if (linha.find(parte) != std::string::npos) return true;
        }
        return false;
    }
    // SIGTERM, then the exit status within `limite`.
    int Terminar(std::chrono::milliseconds limite) {
        if (!terminado_) ::kill(pid_, SIGTERM);
        return Fim(limite);
    }
    // The exit status once the process has ended within `limite`, or -1.
    int Fim(std::chrono::milliseconds limite) {
        if (terminado_) return status_;
        int st = 0;
        const bool acabou = ate(limite, [&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; });
        if (!acabou) return -1;
        terminado_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    [[nodiscard]] bool Vivo() { return Fim(0ms) == -1; }

  private:
    std::filesystem::path saida_;
    std::filesystem::path erros_;
    pid_t pid_ = -1;
    bool terminado_ = false;
    int status_ = -1;
};

constexpr auto kLimite = 30s;  // WebKit's first start on a loaded machine

class JanelaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tela_.Aberta()) GTEST_SKIP() << "sem servidor X (rode sob xvfb-run)";
        if (!vigia_.Barramento()) GTEST_SKIP() << "sem barramento de sessão (rode sob dbus-run-session)";
        ASSERT_TRUE(vigia_.Ocupar());
    }
    void TearDown() override {
        if (vigia_.Barramento()) (void)vigia_.Soltar();
    }
    std::optional<Window> janelaDe(const Cliente& c) { return tela_.Janela(c.Pid(), "Vorn Suporte"); }
    bool visivel(const Cliente& c) {
        const auto w = janelaDe(c);
        return w && tela_.Visivel(*w);
    }

    TempDir pasta_;
    Tela tela_;
    Vigia vigia_;
};

// The page has painted: the dark background with the rail, texts and the logo on it. A blank view (all
// one colour: white, black or the window's own background) or a page that failed to load does not pass.
struct Pintura {
    double fundo = 0;   // share of pixels of the window's background colour, rgb(10,10,10)
    double claros = 0;  // share of light pixels (text, icons)
    std::size_t cores = 0;
};
Pintura analisar(const Tela::Imagem& img) {
    std::size_t fundo = 0;
    std::size_t claros = 0;
    std::vector<bool> vistas(1 << 12, false);
    std::size_t cores = 0;
    for (const std::uint32_t p : img.pixels) {
        const unsigned r = (p >> 16) & 0xFF;
        const unsigned g = (p >> 8) & 0xFF;
        const unsigned b = p & 0xFF;
        if (r == 10 && g == 10 && b == 10) ++fundo;
        if (r + g + b > 3 * 150) ++claros;
        const std::size_t chave = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        if (!vistas[chave]) {
            vistas[chave] = true;
            ++cores;
        }
    }
    const auto n = static_cast<double>(img.pixels.size());
    return {static_cast<double>(fundo) / n, static_cast<double>(claros) / n, cores};
}

bool pintada(const Pintura& p) {
    return p.cores >= 8 && p.claros > 0.001 && p.claros < 0.5 && p.fundo < 0.99;
}

TEST_F(JanelaTest, PintaAPaginaNoTamanhoDaJanelaFecharEscondeESegundaPartidaTrazDeVolta) {
    Cliente c(pasta_.Path(), {}, "primeiro");
    ASSERT_TRUE(ate(kLimite, [&] { return visivel(c); })) << "a janela não apareceu";
    const Window w = *janelaDe(c);

    std::optional<Tela::Imagem> img;
    Pintura p;
    const bool ok = ate(kLimite, [&] {
        img = tela_.Captura(w);
        if (!img) return false;
        p = analisar(*img);
        return pintada(p);
    });
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->largura, 1060);
    EXPECT_EQ(img->altura, 720);
    EXPECT_TRUE(ok) << "a página não foi pintada: " << p.cores << " cores, " << p.claros * 100 << "% claros, "
                    << p.fundo * 100 << "% fundo";

    // The close button only hides: the process and its window stay.
    tela_.PedirFechamento(w);
    ASSERT_TRUE(ate(10s, [&] { return !tela_.Visivel(w); })) << "fechar não escondeu a janela";
    EXPECT_TRUE(c.Vivo());

    // A second plain start gives way and asks the first to show its window.
    Cliente segundo(pasta_.Path(), {}, "segundo");
    EXPECT_EQ(segundo.Fim(10s), 0);
    EXPECT_TRUE(ate(10s, [&] { return visivel(c); })) << "a segunda partida não trouxe a janela de volta";
    EXPECT_TRUE(c.Vivo());

    ::kill(static_cast<pid_t>(c.Pid()), SIGTERM);
    EXPECT_EQ(c.Fim(10s), 0) << "SIGTERM não encerrou o cliente";
}

TEST_F(JanelaTest, StartupFicaEscondidaAteUmaPartidaComum) {
    Cliente c(pasta_.Path(), {"--startup"}, "primeiro");
    ASSERT_TRUE(ate(kLimite, [&] { return c.Pronto(); }));
    // Another --startup copy ends silently, and still nothing shows.
    Cliente outro(pasta_.Path(), {"--startup"}, "outro");
    EXPECT_EQ(outro.Fim(10s), 0);
    // Nothing marks the moment a wrong show would have come, so this negative check gives it a second.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(visivel(c)) << "--startup mostrou a janela";

    Cliente segundo(pasta_.Path(), {}, "segundo");
    EXPECT_EQ(segundo.Fim(10s), 0);
    EXPECT_TRUE(ate(kLimite, [&] { return visivel(c); })) << "a partida comum não mostrou a janela";
}

TEST_F(JanelaTest, SemHospedeiroDaBandejaAJanelaApareceMesmoComStartup) {
    ASSERT_TRUE(vigia_.Soltar());
    Cliente c(pasta_.Path(), {"--startup"}, "primeiro");
    EXPECT_TRUE(ate(kLimite, [&] { return visivel(c); })) << "sem bandeja, a janela ficou inalcançável";
}

// The window module is loaded only where a display may be: without DISPLAY and WAYLAND_DISPLAY the client
// serves its page with none of GTK, WebKitGTK or AppIndicator mapped; with a display it loads the module.
TEST_F(JanelaTest, OModuloDaJanelaSoECarregadoComTela) {
    for (const bool semTela : {true, false}) {
        Cliente c(pasta_.Path(), {}, semTela ? "sem-tela" : "com-tela", Partida{.semTela = semTela});
        ASSERT_TRUE(ate(10s, [&] { return c.Pronto(); })) << c.Erros();
        if (semTela) {
            // A second start answered with the address again: the client has settled without a window.
            Cliente segundo(pasta_.Path(), {}, "segundo", Partida{.semTela = true});
            EXPECT_EQ(segundo.Fim(10s), 0);
            EXPECT_TRUE(ate(10s, [&] { return c.Enderecos() == 2; }));
            EXPECT_FALSE(c.Mapeia(std::string(kArquivoDoModuloGrafico)));
            EXPECT_FALSE(c.Mapeia("libgtk-3"));
            EXPECT_FALSE(c.Mapeia("libwebkit2gtk"));
        } else {
            EXPECT_TRUE(ate(kLimite, [&] { return c.Mapeia(std::string(kArquivoDoModuloGrafico)); }));
        }
        EXPECT_EQ(c.Terminar(10s), 0) << c.Erros();
        // (With a window, the tray's library may warn about this test's stand-in tray host.)
        if (semTela) {
            EXPECT_EQ(c.Erros(), "");
        }
    }
}

// A display but no module beside the program (a damaged installation): the client says why and serves its
// page without a window, as it would without a display.
TEST_F(JanelaTest, SemOModuloRodaSemJanelaEDizPorQue) {
    const auto copia = pasta_.Path() / "sozinho" / "VornSuporte";
    std::filesystem::create_directories(copia.parent_path());
    std::filesystem::copy_file(vorn::test::kClientExe, copia);
    Cliente c(pasta_.Path(), {}, "sozinho", Partida{.programa = copia.string()});
    ASSERT_TRUE(ate(10s, [&] { return c.Pronto(); })) << c.Erros();
    EXPECT_TRUE(ate(10s, [&] {
        return c.Erros().starts_with("Erro: janela: carregar " +
                                     (copia.parent_path() / kArquivoDoModuloGrafico).string() + ": ");
    })) << c.Erros();
    // A second start answered with the address again: the client has settled and lives without a window.
    Cliente segundo(pasta_.Path(), {}, "segundo");
    EXPECT_EQ(segundo.Fim(10s), 0);
    EXPECT_TRUE(ate(10s, [&] { return c.Enderecos() == 2; }));
    EXPECT_TRUE(c.Vivo());
    EXPECT_FALSE(janelaDe(c).has_value());
    EXPECT_EQ(c.Terminar(10s), 0);
}

// The tray in this process, from the window module: its menu in order with its states, the status line and
// tooltip rewritten.
TEST(Bandeja, MenuEmOrdemELinhaDeStatus) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "sem servidor X";
    TempDir pasta;
    int terminos = 0;
    std::vector<AcaoDaBandeja> cliques;
    auto b = vorn_modulo_grafico()->iniciarBandeja(
        EventosDaBandeja{.aoClicar = [&](AcaoDaBandeja a) { cliques.push_back(a); },
                         .aoTerminar = [&] { ++terminos; }},
        pasta.Path());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(std::filesystem::exists(pasta.Path() / "vorn-suporte.png"));
    const std::vector<ItemMostrado> esperado{{"Abrir painel", true, false},
                                             {"", true, true},
                                             {"Monitoramento: verificando...", false, false},
                                             {"", true, true},
                                             {"Fechar janela", true, false},
                                             {"Sair", true, false}};
    EXPECT_EQ(b->Menu(), esperado);
    EXPECT_EQ(b->Dica(), "Vorn Suporte");

    b->DefinirStatus("Monitoramento: Rodando", "Vorn Suporte — Monitoramento: Rodando");
    EXPECT_EQ(b->Menu()[2].titulo, "Monitoramento: Rodando");
    EXPECT_FALSE(b->Menu()[2].habilitado);
    EXPECT_EQ(b->Dica(), "Vorn Suporte — Monitoramento: Rodando");

    b->Quit();
    b->Quit();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_GE(terminos, 1);
    EXPECT_TRUE(cliques.empty());
}

}  // namespace
}  // namespace vorn::client::test
