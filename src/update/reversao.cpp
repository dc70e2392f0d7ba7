// The new program's confirmation of a swap, and the watchdog's undoing of a swap left unconfirmed. The
// record of a pending swap lives in the update area (the agent's data folder, its owner's only), so what
// the watchdog reads there was written by the agent.
#include "base/json.hpp"
#include "base/text.hpp"
#include "update/passos.hpp"

namespace vorn::update {

namespace {

// The version last rolled back, one line.
constexpr const char* kArquivoRevertida = "revertida";
constexpr std::uintmax_t kMaxRegistro = 64 * 1024;

std::string motivo(const trocaPendente& troca) {
    const auto prazo = troca.prazo;
    if (troca.ultimaEntrega.empty()) return fmt::format("nenhuma entrega feita em {} s", prazo);
    return fmt::format(
        "nenhuma entrega confirmada em {} s (a última terminou em {}; a versão anterior, em {})", prazo,
        troca.ultimaEntrega, troca.estadoAnterior.empty() ? std::string("nenhuma") : troca.estadoAnterior);
}

}  // namespace

Result<void> gravarTrocaPendente(const fs::path& area, const trocaPendente& troca) {
    Json j = {{"nova", troca.nova}, {"anterior", troca.anterior}, {"estado_anterior", troca.estadoAnterior}};
    PutIfNotEmpty(j, "ultima_entrega", troca.ultimaEntrega);
    j["prazo_s"] = troca.prazo;
    j["executavel"] = PathToUTF8(troca.executavel);
    j["backup"] = PathToUTF8(troca.backup);
    return WriteFileAtomic(area / kArquivoDaTroca, DumpIndented(j));
}

std::optional<trocaPendente> lerTrocaPendente(const fs::path& area) {
    auto texto = ReadFileCapped(area / kArquivoDaTroca, kMaxRegistro);
    if (!texto) return std::nullopt;
    auto j = ParseJson(*texto);
    if (!j || !j->is_object()) return std::nullopt;
    trocaPendente troca{.nova = GetString(*j, "nova"),
                        .anterior = GetString(*j, "anterior"),
                        .estadoAnterior = GetString(*j, "estado_anterior"),
                        .ultimaEntrega = GetString(*j, "ultima_entrega"),
                        .prazo = GetInt(*j, "prazo_s"),
                        .executavel = PathFromUTF8(GetString(*j, "executavel")),
                        .backup = PathFromUTF8(GetString(*j, "backup"))};
    if (troca.nova.empty() || troca.executavel.empty() || troca.backup.empty()) return std::nullopt;
    return troca;
}

std::optional<std::string> versaoRevertida(const Ambiente& ambiente) {
    auto texto = ReadFileCapped(pastaDeAtualizacao(ambiente) / kArquivoRevertida, kMaxRegistro);
    if (!texto) return std::nullopt;
    const std::string_view versao = TrimSpace(*texto);
    if (versao.empty()) return std::nullopt;
    return std::string(versao);
}

bool ConfirmarAtualizacao(const Ambiente& ambiente, std::string_view estado, bool conectou,
                          logging::Logger& logger) {
    const fs::path area = pastaDeAtualizacao(ambiente);
    auto troca = lerTrocaPendente(area);
    // A record of another version is the watchdog's to judge (a swap whose restart never happened).
    if (!troca || troca->nova != ambiente.versaoAtual) return false;
    if (conectou || estado == troca->estadoAnterior) {
        std::error_code ec;
        fs::remove(area / kArquivoDaTroca, ec);
        if (ec) {
            logger.Logf("update: confirmar a versão {}: {}", troca->nova, ec.message());
            return true;
        }
        logger.Logf("update: versão {} confirmada (entrega: {})", troca->nova, estado);
        return false;
    }
    if (troca->ultimaEntrega != estado) {
        troca->ultimaEntrega = std::string(estado);
        if (auto r = gravarTrocaPendente(area, *troca); !r)
            logger.Logf("update: anotar a entrega da versão {}: {}", troca->nova, r.error().Text());
    }
    return true;
}

Result<void> ReverterSeNaoConfirmada(const Ambiente& ambiente, logging::Logger& logger) {
    const fs::path area = pastaDeAtualizacao(ambiente);
    auto troca = lerTrocaPendente(area);
    if (!troca) return {};
    const auto falhou = [&](const Error& e) {
        return Fail(Wrap(e, "update: reverter a versão {}: ", troca->nova));
    };
    std::error_code ec;
    if (!fs::exists(troca->backup, ec)) {
        return falhou(Errorf("a versão anterior não está em {}", PathToUTF8(troca->backup)));
    }
    if (auto r = detail::restaurarAnterior(troca->executavel, troca->backup, ambiente); !r)
        return falhou(r.error());
    static_cast<void>(detail::sincronizarPasta(troca->executavel.parent_path()));
    // Recorded before the record of the swap goes. A power cut in between leaves that record behind with
    // its backup gone: no program confirms another version's swap, and the next swap replaces it.
    if (auto r = WriteFileAtomic(area / kArquivoRevertida, troca->nova + "\n"); !r) return falhou(r.error());
    fs::remove(area / kArquivoDaTroca, ec);
    logger.Logf("update: versão {} revertida para {}: {}", troca->nova, troca->anterior, motivo(*troca));
    auto disparado = pedirReinicio(ambiente);
    if (!disparado) return Fail(disparado.error());
    logger.Logf("update: {}", *disparado);
    return {};
}

}  // namespace vorn::update
