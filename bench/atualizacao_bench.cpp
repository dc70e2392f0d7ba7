// A portal download from the loopback: Baixar streaming a 64 MiB release into a file while hashing it,
// then checking size and SHA-256, as the agent does with its own update. Reported as bytes per second.
//
// The portal here is a few lines of Asio that send one reply prepared in advance, so the figure is the
// download path's own (HTTP client, hashing, file writes) and not a test server copying 64 MiB per request.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <thread>

#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Answers every request on every connection with the same prepared reply, keeping connections open.
class PortalFixo {
  public:
    explicit PortalFixo(std::string resposta) : resposta_(std::move(resposta)) {
        const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.bind(ep);
        acceptor_.listen();
        aceitar();
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~PortalFixo() { io_.stop(); }
    PortalFixo(const PortalFixo&) = delete;
    PortalFixo& operator=(const PortalFixo&) = delete;

    [[nodiscard]] std::string Base() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

  private:
    struct Conexao : std::enable_shared_from_this<Conexao> {
        Conexao(tcp::socket s, const std::string& r) : sock(std::move(s)), resposta(r) {}
        void ler() {
            asio::async_read_until(sock, pedido, "\r\n\r\n",
                                   [self = shared_from_this()](auto ec, std::size_t n) {
                                       if (ec) return;
                                       self->pedido.consume(n);
                                       asio::async_write(self->sock, asio::buffer(self->resposta),
                                                         [self](auto ec2, std::size_t) {
                                                             if (!ec2) self->ler();
                                                         });
                                   });
        }
        tcp::socket sock;
        const std::string& resposta;
        asio::streambuf pedido;
    };

    void aceitar() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            std::make_shared<Conexao>(std::move(s), resposta_)->ler();
            aceitar();
        });
    }

    std::string resposta_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::jthread thread_;
};

void BM_BaixarDoLoopback(benchmark::State& state) {
    const auto tamanho = static_cast<std::size_t>(state.range(0));
    std::string conteudo(tamanho, '\0');
    for (std::size_t i = 0; i < tamanho; ++i) conteudo[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    const vorn::atualizacao::Artefato artefato{
        .Versao = "0.3.1",
        .Tamanho = static_cast<std::int64_t>(tamanho),
        .SHA256 = vorn::HexEncode(vorn::Sha256(vorn::AsBytes(conteudo))),
        .URL = "/baixar/vorn-agent.exe",
    };
    PortalFixo portal("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(tamanho) + "\r\n\r\n" + conteudo);
    const auto cliente = vorn::atualizacao::ClienteHTTP();
    const auto destino = std::filesystem::temp_directory_path() / "vorn-bench-baixado";

    for (auto _ : state) {
        auto r = vorn::atualizacao::Baixar(vorn::Context::Background(), *cliente, portal.Base(), destino,
                                           artefato);
        if (!r) {
            state.SkipWithError(r.error().Text().c_str());
            break;
        }
    }
    std::filesystem::remove(destino);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tamanho));
}
BENCHMARK(BM_BaixarDoLoopback)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
