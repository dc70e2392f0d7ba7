// The steps of an update, named as the update package names them; update.cpp strings them together and the
// tests drive them one by one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/update.hpp"

namespace vorn::update {

// The monitoring server's answer about its latest release.
struct latestInfo {
    std::string Version{};    // version
    std::string SHA256{};     // sha256: 64 lowercase hex digits, compared exactly
    std::string Signature{};  // signature: Ed25519, standard Base64
    std::int64_t SizeBytes = 0;
    std::string Notes{};
};

// File names beside the running executable and in the update area: "vorn-agent.exe.new", ".old" and
// ".baixado" on Windows, the same without ".exe" on Linux.
[[nodiscard]] std::string nomeNovo();
[[nodiscard]] std::string nomeAntigo();
[[nodiscard]] std::string nomeBaixado();

// "update: chave pública de release embutida é inválida" unless `base64` is 32 bytes in standard Base64.
[[nodiscard]] Result<std::array<std::uint8_t, 32>> mustDecodePublicKey(std::string_view base64);

// GET <base>/v1/agent/latest with the bearer key. 404 is ErrNenhumaRelease; another status "status %d: %s".
[[nodiscard]] Result<latestInfo> fetchLatest(const Context& ctx, const transport::HttpClient& http,
                                             std::string_view baseURL, std::string_view apiKey);
// GET <base>/v1/agent/download/<version>, the body held in memory up to 200 MiB.
[[nodiscard]] Result<std::string> downloadBinary(const Context& ctx, const transport::HttpClient& http,
                                                 std::string_view baseURL, std::string_view apiKey,
                                                 std::string_view version);

// The server way's versions: one leading "v" dropped, up to three dot-separated pieces, each wholly an
// integer or else 0, missing pieces 0. "1.2.3-rc1" reads as 1, 2, 0.
[[nodiscard]] std::array<std::int64_t, 3> parseVersion(std::string_view version);
[[nodiscard]] bool isNewer(std::string_view candidate, std::string_view current);

// The update folder inside the data directory, created for its owner and given the data folder's list.
[[nodiscard]] Result<fs::path> areaDeAtualizacao(const Ambiente& ambiente);
// The same folder's path, created or not.
[[nodiscard]] fs::path pastaDeAtualizacao(const Ambiente& ambiente);
// Runs the downloaded file with "version" (20 s at most) and compares what it prints, trimmed, with
// `versao`.
[[nodiscard]] Result<void> conferirBinarioDoAgente(const Context& ctx, const fs::path& caminho,
                                                   std::string_view versao);
// Puts `conteudo`, the program of version `versao`, in place of the running executable, keeping the old
// one as the backup and arming the watchdog over the swap, then restarts.
[[nodiscard]] Result<void> applyUpdate(std::string_view conteudo, std::string_view versao,
                                       logging::Logger& logger, const Ambiente& ambiente);

// A swap waiting for the new program's confirmation, in the update area.
inline constexpr const char* kArquivoDaTroca = "confirmacao.json";
struct trocaPendente {
    std::string nova{};            // the version swapped in
    std::string anterior{};        // the version it replaced
    std::string estadoAnterior{};  // how the previous program's last delivery ended
    std::string ultimaEntrega{};   // how the new program's last delivery ended ("": none yet)
    std::int64_t prazo = 0;        // the seconds it was given to confirm itself
    fs::path executavel{};         // the service's executable
    fs::path backup{};             // the previous program
};
[[nodiscard]] Result<void> gravarTrocaPendente(const fs::path& area, const trocaPendente& troca);
// nullopt when no swap is pending (or its record cannot be read).
[[nodiscard]] std::optional<trocaPendente> lerTrocaPendente(const fs::path& area);
// The version last rolled back on this machine ("revertida" in the update area), if any.
[[nodiscard]] std::optional<std::string> versaoRevertida(const Ambiente& ambiente);
// Starts the restart helper; gives what the log says about it.
[[nodiscard]] Result<std::string> pedirReinicio(const Ambiente& ambiente);
// Starts the restart helper, logs it and ends the process with status 0.
[[nodiscard]] Result<void> restartService(logging::Logger& logger, const Ambiente& ambiente);

namespace detail {
// Platform parts. The agent's file name on this platform.
[[nodiscard]] std::string nomeDoAgente();
// The restart helper of this platform.
[[nodiscard]] ProcessSpec reinicioPadrao();
// Starts the helper; gives what the log says about it ("helper de reinício disparado (pid 1234)").
[[nodiscard]] Result<std::string> dispararReinicio(const ProcessSpec& helper);
// The watchdog of this platform (see Ambiente::vigia), running the check `prazo` after it is armed.
[[nodiscard]] ProcessSpec vigiaPadrao(const fs::path& anterior, const fs::path& dados,
                                      std::chrono::seconds prazo);
// Arms the watchdog: Linux runs systemd-run, which returns once the timer is queued; Windows starts it
// detached.
[[nodiscard]] Result<void> armarVigia(const ProcessSpec& vigia);
// Puts the previous program `backup` back under the executable's name `atual`, in one step where the
// platform allows: Linux renames it over; Windows moves the (maybe running) image aside to
// "<atual>.revertido" first, as a running image can be renamed but not replaced.
[[nodiscard]] Result<void> restaurarAnterior(const fs::path& atual, const fs::path& backup,
                                             const Ambiente& ambiente);
// Lets the owner run the downloaded file (it was created readable and writable by the owner only).
[[nodiscard]] Result<void> permitirExecucao(const fs::path& caminho);

// The swap of applyUpdate, step by step (see there for what each instant leaves on disk).
// Writes the new executable as a new file at `caminho` (whatever was there is deleted first, never written
// through), readable and runnable by all, and flushed to disk before returning.
[[nodiscard]] Result<void> gravarNovo(const fs::path& caminho, std::string_view conteudo);
// Keeps the running executable as `backup`. Linux: a second name of the same file (a flushed copy where the
// file system has no hard links), so `atual` keeps its file. Windows: the running image cannot be replaced,
// only renamed, so it is moved aside with `ambiente.renomear`.
[[nodiscard]] Result<void> guardarAnterior(const fs::path& atual, const fs::path& backup,
                                           const Ambiente& ambiente);
// Undoes guardarAnterior after a failed swap: Linux deletes the second name, Windows moves the image back.
void desfazerBackup(const fs::path& atual, const fs::path& backup, const Ambiente& ambiente);
// Makes the renames in `pasta` durable: Linux flushes the folder; on Windows the renames were written
// through already.
[[nodiscard]] Result<void> sincronizarPasta(const fs::path& pasta);
// Renames `de` over `para` in one step, flushed: rename(2) on Linux, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows. The default Ambiente::renomear.
[[nodiscard]] Result<void> renomearPorCima(const fs::path& de, const fs::path& para);
}  // namespace detail

}  // namespace vorn::update
