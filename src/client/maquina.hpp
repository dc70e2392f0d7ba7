// What the machine view, the monitoring card and the access view show: the monitoring service's state and
// connection, the machine's load, its recent error events and its remote-access number. The service's own
// last-snapshot.json is preferred while it is recent (figures 90 s, events 10 min); otherwise the client
// measures by itself with the agent's collection code, as the logged-on user. None of the four methods fails:
// what cannot be read shows as zero, empty or "Não instalado". They share no state and may run concurrently.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "client/servico.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::client {

struct StatusView {
    std::string Hostname;    // hostname
    std::string Service;     // service: the state in words
    bool Running = false;    // running
    bool Installed = false;  // installed: the state could be read
    std::string VornDeskID;  // vornDeskId
    std::string Version;     // version: the client's own
    std::string Estado;      // estado: connection state from the last snapshot
    std::string Empresa;     // empresa: customer company from the last snapshot
};

struct DiskView {
    std::string Volume;      // volume
    double Percent = 0;      // percent
    std::string UsedLabel;   // usedLabel
    std::string TotalLabel;  // totalLabel
    std::string FreeLabel;   // freeLabel
};

struct MetricsView {
    double CPUPercent = 0;        // cpuPercent
    double RAMPercent = 0;        // ramPercent
    double RAMUsedGB = 0;         // ramUsedGB
    double RAMTotalGB = 0;        // ramTotalGB
    std::vector<DiskView> Disks;  // disks, always a list
    std::string CollectedAt;      // collectedAt: local "15:04:05"
    std::string Fonte;            // fonte: "servico" or "local"
    std::string Error;            // error, left out when empty
};

struct EventView {
    std::string Level;    // level
    std::string Source;   // source
    std::string Message;  // message
    std::string Time;     // time: "15:04" as stored
};

[[nodiscard]] Json ToJson(const StatusView& v);
[[nodiscard]] Json ToJson(const MetricsView& v);
[[nodiscard]] Json ToJson(const std::vector<EventView>& v);

// The live readings, by default the collector's own (what the agent calls); tests put stand-ins here.
struct Leituras {
    std::function<Result<double>(const Context&)> cpu;
    std::function<Result<collector::RAMStats>(const Context&)> ram;
    std::function<Result<std::vector<collector::DiskStats>>(const Context&)> discos;
    std::function<Result<std::vector<collector::EventEntry>>(const Time& desde, long long max)> eventos;
    std::function<Result<std::string>(const Context&)> vornDesk;
    std::function<Result<std::string>()> hostname;
};
[[nodiscard]] Leituras LeiturasDoSistema();

inline constexpr Duration kValidadeDasMetricas = std::chrono::seconds(90);
inline constexpr Duration kValidadeDosEventos = std::chrono::seconds(600);
inline constexpr Duration kLimiteDaLeituraLocal = std::chrono::seconds(8);
inline constexpr Duration kLimiteDoVornDeskNoStatus = std::chrono::seconds(12);
inline constexpr Duration kLimiteDoVornDesk = std::chrono::seconds(15);
inline constexpr Duration kJanelaDosEventos = std::chrono::hours(24);
inline constexpr long long kMaxEventosLidos = 40;
inline constexpr std::size_t kMaxEventosMostrados = 12;

struct OpcoesDaMaquina {
    std::filesystem::path dataDir;  // the agent's data directory, where last-snapshot.json lives
    std::string versao;             // the client's version
    // The state number of a service by name (svcstatus); an error when it cannot be read.
    std::function<Result<int>(std::string_view)> estadoDoServico;
    std::function<Time()> agora = [] { return Time::Now(); };  // wall time, to judge a snapshot's age
    Leituras leituras = LeiturasDoSistema();
    Context ctx = Context::Background();  // bounds the live readings besides their own limits
};

class Maquina {
  public:
    explicit Maquina(OpcoesDaMaquina opcoes);

    // Host name, the agent service's state, the last snapshot's connection state and company (whatever its
    // age), the VornDesk number (up to 12 s) and the client's version.
    [[nodiscard]] StatusView Status() const;
    // From a snapshot at most 90 s old ("servico"); otherwise measured now within 8 s ("local").
    [[nodiscard]] MetricsView Metrics() const;
    // At most 12 events, newest first: the snapshot's when it is at most 10 min old and has any, otherwise
    // the last 24 hours of the system's log (at most 40 read); empty on failure.
    [[nodiscard]] std::vector<EventView> EventLogs() const;
    // The VornDesk number (up to 15 s), empty when there is none.
    [[nodiscard]] std::string VornDeskID() const;

  private:
    OpcoesDaMaquina o_;
};

}  // namespace vorn::client
