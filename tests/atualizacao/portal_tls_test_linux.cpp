// The portal client's redirect rules against a real HTTPS portal on the loopback: a TLS front (Beast over
// OpenSSL, with the test certificate for 127.0.0.1 and localhost) relays each connection to the fake
// server, which answers and records the requests. Linux only: WinHTTP trusts only the machine's store, so
// the Windows client cannot be pointed at the test CA.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <thread>

#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/fake_server.hpp"

namespace vorn::atualizacao {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using test::FakeServer;

const std::string kFixtures = std::string(VORN_FIXTURES) + "/atualizacao/";

// Terminates TLS on 127.0.0.1 and copies bytes both ways between the client and the fake server.
class FrenteTls {
  public:
    explicit FrenteTls(std::uint16_t portaDoServidor)
        : destino_(asio::ip::make_address_v4("127.0.0.1"), portaDoServidor) {
        tls_.use_certificate_chain_file(kFixtures + "tls-server.pem");
        tls_.use_private_key_file(kFixtures + "tls-server.key", ssl::context::pem);
        const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.bind(ep);
        acceptor_.listen();
        porta_ = acceptor_.local_endpoint().port();
        aceitar();
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~FrenteTls() {
        asio::post(io_, [this] {
            boost::system::error_code ignorado;
            acceptor_.close(ignorado);
            for (auto& w : conexoes_) {
                if (auto c = w.lock()) c->Fechar();
            }
        });
        io_.stop();
    }
    FrenteTls(const FrenteTls&) = delete;
    FrenteTls& operator=(const FrenteTls&) = delete;

    [[nodiscard]] std::uint16_t Porta() const { return porta_; }
    [[nodiscard]] std::string Base(const std::string& host = "127.0.0.1") const {
        return fmt::format("https://{}:{}", host, porta_);
    }

  private:
    struct Conexao : std::enable_shared_from_this<Conexao> {
        Conexao(tcp::socket s, ssl::context& tls, asio::io_context& io)
            : cliente(std::move(s), tls), servidor(io) {}
        void Fechar() {
            boost::system::error_code ignorado;
            cliente.next_layer().close(ignorado);
            servidor.close(ignorado);
        }
        // Copies from one side to the other until either side closes.
        template <typename De, typename Para>
        void copiar(De& de, Para& para, std::array<char, 16384>& buf) {
            de.async_read_some(asio::buffer(buf),
                               [self = shared_from_this(), &de, &para, &buf](auto ec, std::size_t n) {
                                   if (ec) return self->Fechar();
                                   asio::async_write(para, asio::buffer(buf.data(), n),
                                                     [self, &de, &para, &buf](auto ec2, std::size_t) {
                                                         if (ec2) return self->Fechar();
                                                         self->copiar(de, para, buf);
                                                     });
                               });
        }
        ssl::stream<tcp::socket> cliente;
        tcp::socket servidor;
        std::array<char, 16384> ida{};
        std::array<char, 16384> volta{};
    };

    void aceitar() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            auto c = std::make_shared<Conexao>(std::move(s), tls_, io_);
            conexoes_.push_back(c);
            c->cliente.async_handshake(ssl::stream_base::server, [this, c](boost::system::error_code e) {
                if (e) return c->Fechar();
                c->servidor.async_connect(destino_, [c](boost::system::error_code e2) {
                    if (e2) return c->Fechar();
                    c->copiar(c->cliente, c->servidor, c->ida);
                    c->copiar(c->servidor, c->cliente, c->volta);
                });
            });
            aceitar();
        });
    }

    tcp::endpoint destino_;
    asio::io_context io_;
    ssl::context tls_{ssl::context::tls_server};
    tcp::acceptor acceptor_{io_};
    std::vector<std::weak_ptr<Conexao>> conexoes_;
    std::uint16_t porta_ = 0;
    std::jthread thread_;
};

std::string sha256De(std::string_view s) {
    return HexEncode(Sha256(AsBytes(s)));
}

class PortalTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ca = ReadFile(kFixtures + "tls-ca.pem");
        ASSERT_TRUE(ca) << ca.error().Text();
        cliente_ = ClienteHTTP({.extraRootsPem = *ca});
    }
    // Publishes `conteudo` at the end of a chain of `saltos` redirects starting at /baixar/a.exe.
    Artefato cadeia(int saltos, const std::string& conteudo) {
        for (int i = 0; i < saltos; ++i) {
            redirecionar(fmt::format("/baixar/{}", i), fmt::format("{}/baixar/{}", frente_.Base(), i + 1));
        }
        servidor_.Reply("GET", fmt::format("/baixar/{}", saltos), {.status = 200, .body = conteudo});
        return Artefato{.Versao = "0.3.1",
                        .Tamanho = static_cast<std::int64_t>(conteudo.size()),
                        .SHA256 = sha256De(conteudo),
                        .URL = "/baixar/0"};
    }
    void redirecionar(const std::string& de, const std::string& para, int status = 302) {
        // Each redirect carries a page of its own, which must never reach the downloaded file.
        servidor_.Reply("GET", de,
                        {.status = status, .headers = {{"Location", para}}, .body = "<p>movido</p>"});
    }
    Result<void> baixar(const Artefato& a) {
        return Baixar(Context::Background(), *cliente_, frente_.Base(), destino_, a);
    }
    std::vector<std::string> pedidos() const {
        std::vector<std::string> out;
        for (const auto& r : servidor_.Requests()) out.push_back(r.target);
        return out;
    }

    FakeServer servidor_;
    FrenteTls frente_{servidor_.Port()};
    std::unique_ptr<ClientePortal> cliente_;
    test::TempDir dir_;
    fs::path destino_ = dir_.Path() / "baixado";
};

TEST_F(PortalTlsTest, SegueDoisRedirecionamentosNoMesmoHostEGravaSoOCorpoFinal) {
    const std::string conteudo(300'000, 'q');
    auto a = cadeia(2, conteudo);
    // The second hop is relative and a 307, the first absolute and a 302.
    redirecionar("/baixar/1", "/baixar/2", 307);
    auto r = baixar(a);
    ASSERT_TRUE(r) << r.error().Text();
    auto lido = ReadFile(destino_);
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, conteudo);
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"/baixar/0", "/baixar/1", "/baixar/2"}));
}

TEST_F(PortalTlsTest, TerceiroRedirecionamentoEhRecusado) {
    auto a = cadeia(3, "x");
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrDownloadRecusado)) << r.error().Text();
    EXPECT_EQ(r.error().Text(),
              fmt::format("GET {}/baixar/3: atualizacao: endereço de download recusado", frente_.Base()));
    EXPECT_FALSE(fs::exists(destino_));
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"/baixar/0", "/baixar/1", "/baixar/2"}));
}

TEST_F(PortalTlsTest, RedirecionamentoParaForaDoPortalEhRecusadoSemSerSeguido) {
    const std::string destinos[] = {
        fmt::format("http://127.0.0.1:{}/baixar/1", frente_.Porta()),    // same host and port, plain http
        fmt::format("{}/baixar/1", frente_.Base("localhost")),           // another host name, same server
        fmt::format("https://127.0.0.1:{}/baixar/1", servidor_.Port()),  // another port
    };
    for (const auto& destino : destinos) {
        auto a = cadeia(1, "x");
        redirecionar("/baixar/0", destino);
        auto r = baixar(a);
        ASSERT_FALSE(r) << destino;
        EXPECT_TRUE(Is(r.error(), ErrDownloadRecusado)) << r.error().Text();
        EXPECT_FALSE(fs::exists(destino_));
    }
    EXPECT_EQ(pedidos(), (std::vector<std::string>(3, "/baixar/0")));
}

// The catalogue goes through the same client, so it follows the same rules.
TEST_F(PortalTlsTest, CatalogoSegueRedirecionamentoPermitido) {
    redirecionar("/api/agente/versao", "/api/v2/agente/versao", 301);
    servidor_.Reply("GET", "/api/v2/agente/versao",
                    {.status = 200, .body = R"({"servico":{"versao":"0.4.0"}})"});
    auto c = Consultar(Context::Background(), *cliente_, frente_.Base());
    ASSERT_TRUE(c) << c.error().Text();
    ASSERT_TRUE(c->Servico);
    EXPECT_EQ(c->Servico->Versao, "0.4.0");
    const auto reqs = servidor_.Requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[1].Header("Accept"), "application/json");
}

}  // namespace
}  // namespace vorn::atualizacao
