/*
 * Builds the answers about the machine and turns them into the JSON the page reads. Status,
 * Metrics and EventLogs each open the snapshot file anew and keep nothing between calls; the live
 * readings, the clock and the service state come in through o_. Metrics and EventLogs choose
 * between snapshot and live reading with recente, then fill the same view either way. A reading
 * that fails is skipped, so its field keeps the view's default.
 */
#include "client/maquina.hpp"

#include <utility>

#include "client/formato.hpp"
#include "collector/eventlog.hpp"
#include "collector/inventory_query.hpp"
#include "collector/metrics.hpp"
#include "collector/remote_ids.hpp"
#include "snapshot/snapshot.hpp"

namespace vorn::client {
namespace {

// Age rule of the snapshot: at most `validade` old, the limit itself included. A time ahead of the clock
// counts as fresh, as a plain subtraction gives.
bool recente(const Time& coletado, const Time& agora, Duration validade) {
    // With a validity of 90 s, a snapshot of 12:00:00 still passes at 12:01:30 and fails at
    // 12:01:31.
    return agora.Sub(coletado) <= validade;
}

// Percent is taken over as collected, not worked out from the byte counts, which only feed the
// labels.
DiskView visaoDoDisco(const collector::DiskStats& d) {
    return DiskView{.Volume = d.volume,
                    .Percent = d.percent,
                    .UsedLabel = label(d.usedBytes),
                    .TotalLabel = label(d.totalBytes),
                    .FreeLabel = label(d.freeBytes)};
}

// Shared by the snapshot and the live path of Metrics, so both give the same units. The cast comes
// before the division to keep the fraction: 1536 MB gives 1.5, not 1.
void memoria(MetricsView& v, const collector::RAMStats& ram) {
    v.RAMPercent = ram.percent;
    v.RAMUsedGB = static_cast<double>(ram.usedMB) / 1024.0;
    v.RAMTotalGB = static_cast<double>(ram.totalMB) / 1024.0;
}

}  // namespace

// Every key is written even when its value is empty, so the page can count on all eight.
Json ToJson(const StatusView& v) {
    Json j = Json::object();
    j["hostname"] = v.Hostname;
    j["service"] = v.Service;
    j["running"] = v.Running;
    j["installed"] = v.Installed;
    j["vornDeskId"] = v.VornDeskID;
    j["version"] = v.Version;
    j["estado"] = v.Estado;
    j["empresa"] = v.Empresa;
    return j;
}

Json ToJson(const MetricsView& v) {
    Json j = Json::object();
    j["cpuPercent"] = v.CPUPercent;
    j["ramPercent"] = v.RAMPercent;
    j["ramUsedGB"] = v.RAMUsedGB;
    j["ramTotalGB"] = v.RAMTotalGB;
    // Made as an array up front: with no disks the page gets [] rather than null.
    Json discos = Json::array();
    for (const auto& d : v.Disks) {
        Json dj = Json::object();
        dj["volume"] = d.Volume;
        dj["percent"] = d.Percent;
        dj["usedLabel"] = d.UsedLabel;
        dj["totalLabel"] = d.TotalLabel;
        dj["freeLabel"] = d.FreeLabel;
        discos.push_back(std::move(dj));
    }
    j["disks"] = std::move(discos);
    j["collectedAt"] = v.CollectedAt;
    j["fonte"] = v.Fonte;
    PutIfNotEmpty(j, "error", v.Error);
    return j;
}

Json ToJson(const std::vector<EventView>& v) {
    Json lista = Json::array();
    for (const auto& e : v) {
        Json j = Json::object();
        j["level"] = e.Level;
        j["source"] = e.Source;
        j["message"] = e.Message;
        j["time"] = e.Time;
        lista.push_back(std::move(j));
    }
    return lista;
}

// Maquina calls these functions without testing them first. A replacement must fill each one that
// will be reached, since calling an empty std::function throws.
Leituras LeiturasDoSistema() {
    return Leituras{
        .cpu = [](const Context& ctx) { return collector::CPUPercent(ctx); },
        .ram = [](const Context& ctx) { return collector::RAM(ctx); },
        .discos = [](const Context& ctx) { return collector::Disks(ctx); },
        .eventos = [](const Time& desde, long long max) { return collector::EventLogs(desde, max); },
        .vornDesk = [](const Context& ctx) { return collector::VornDeskID(ctx); },
        .hostname = [] { return collector::SystemHostname(); },
    };
}

// estadoDoServico has no default in OpcoesDaMaquina, so the caller must set it before Status runs.
Maquina::Maquina(OpcoesDaMaquina opcoes) : o_(std::move(opcoes)) {}

StatusView Maquina::Status() const {
    StatusView v;
    if (auto h = o_.leituras.hostname()) v.Hostname = std::move(*h);
    v.Version = o_.versao;
    if (auto estado = o_.estadoDoServico(kServicoMonitorado)) {
        v.Service = std::string(palavraDoEstado(*estado));
        // Any state that could be read counts as installed, but only number 4 as running: state 1
        // gives Running false and Installed true.
        v.Running = *estado == 4;
        v.Installed = true;
    } else {
        v.Service = std::string(kNaoInstalado);
    }
    if (auto s = snapshot::ReadFrom(o_.dataDir / snapshot::kFileName)) {
        v.Estado = s->estado;
        v.Empresa = s->empresa;
    }
    const CancelScope limite = WithTimeout(o_.ctx, kLimiteDoVornDeskNoStatus);
    if (auto id = o_.leituras.vornDesk(limite.Ctx())) v.VornDeskID = std::move(*id);
    return v;
}

MetricsView Maquina::Metrics() const {
    // Read once, so the age test and the local path's CollectedAt use the same instant. In that
    // path it is the moment before measuring, not after.
    const Time agora = o_.agora();
    MetricsView v;
    if (auto s = snapshot::ReadFrom(o_.dataDir / snapshot::kFileName);
        s && recente(s->collectedAt, agora, kValidadeDasMetricas)) {
        v.CPUPercent = s->cpuPercent;
        memoria(v, s->ram);
        if (s->disks) {
            for (const auto& d : *s->disks) v.Disks.push_back(visaoDoDisco(d));
        }
        // The snapshot's own time, not the present one, so the page shows how old the figures may
        // be.
        v.CollectedAt = horaLocal(s->collectedAt);
        v.Fonte = "servico";
        return v;
    }

    v.CollectedAt = horaLocal(agora);
    v.Fonte = "local";
    // One limit shared by the three readings below, not one each: if the processor takes 5 s,
    // memory and disks have 3 s left between them.
    const CancelScope limite = WithTimeout(o_.ctx, kLimiteDaLeituraLocal);
    if (auto cpu = o_.leituras.cpu(limite.Ctx())) {
        v.CPUPercent = *cpu;
    } else {
        v.Error = "Não foi possível ler o processador.";
    }
    if (auto ram = o_.leituras.ram(limite.Ctx())) memoria(v, *ram);
    if (auto discos = o_.leituras.discos(limite.Ctx())) {
        for (const auto& d : *discos) v.Disks.push_back(visaoDoDisco(d));
    }
    return v;
}

std::vector<EventView> Maquina::EventLogs() const {
    const Time agora = o_.agora();
    std::vector<collector::EventEntry> eventos;
    // A recent snapshot without events does not settle the matter: one 5 minutes old with an empty
    // list still leads to the system's log.
    if (auto s = snapshot::ReadFrom(o_.dataDir / snapshot::kFileName);
        s && recente(s->collectedAt, agora, kValidadeDosEventos) && !s->eventLogs.empty()) {
        eventos = std::move(s->eventLogs);
    } else if (auto lidos = o_.leituras.eventos(agora.Add(-kJanelaDosEventos), kMaxEventosLidos)) {
        eventos = std::move(*lidos);
    }
    // Both sources list the oldest first; the page shows the latest first.
    std::vector<EventView> out;
    // Walking backwards keeps the latest when there are too many: of 40 entries, indexes 39 down
    // to 28 are shown.
    for (auto it = eventos.rbegin(); it != eventos.rend() && out.size() < kMaxEventosMostrados; ++it) {
        out.push_back(EventView{.Level = it->level,
                                .Source = it->source,
                                .Message = it->message,
                                .Time = horaEMinutoComoGravado(it->time)});
    }
    return out;
}

std::string Maquina::VornDeskID() const {
    const CancelScope limite = WithTimeout(o_.ctx, kLimiteDoVornDesk);
    auto id = o_.leituras.vornDesk(limite.Ctx());
    return id ? std::move(*id) : std::string{};
}

}  // namespace vorn::client
