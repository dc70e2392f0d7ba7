/*
 * Loads and saves the agent's settings as config.json in the data folder, and applies the access
 * lists of that folder. Load and Save both reach the file through Path and Dir, so the folder
 * exists and its protection has been attempted before the file is touched. Load then decodes the
 * text and refuses a missing or unacceptable server address; Save encodes without checking the
 * address. Intervals stay in Config as stored, and the defaults come in only when an accessor is
 * called.
 */
#include "config/config.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "base/json.hpp"
#include "base/text.hpp"

namespace vorn::config {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A stored number of seconds, or the default when it is 0 or negative. Values beyond what a Duration can
// hold (about 292 years) saturate instead of wrapping into a negative interval.
Duration secondsOr(std::int64_t seconds, std::int64_t def) {
    if (seconds <= 0) seconds = def;
    // With nanosecond ticks this is 9223372036. The division rounds down, so the largest value let
    // through still converts without overflow.
    constexpr std::int64_t kMaxSeconds = Duration::max().count() / Duration::period::den;
    if (seconds > kMaxSeconds) return Duration::max();
    return std::chrono::seconds(seconds);
}

// The folders whose access list this process has already applied in Dir. Keyed by folder rather than a
// single flag so a process handed several data directories (the tests are) still protects each one once.
void protectOnce(const fs::path& dir) {
    static std::mutex mu;
    static std::set<fs::path> done;
    // Held until the access list has been applied, so a second thread asking for the same folder
    // waits instead of using it half prepared.
    const std::lock_guard lock(mu);
    // The folder is recorded before the attempt, so a failed one is not repeated here. Paths
    // compare as spelled: "data" and "./data" are two entries.
    if (!done.insert(dir).second) return;
    // A failure here is reported by Harden, which the service calls at start; Dir stays usable without it.
    (void)aplicarDACL(dir, kDataFolderSDDL);
}

// A missing key and an explicit null both leave `out` untouched, which keeps the value Config
// started with.
Result<void> readText(const Json& doc, const char* key, std::string& out) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string()) return Failf("{}: esperado texto, encontrado {}", key, it->type_name());
    out = it->get<std::string>();
    return {};
}

Result<void> readInt(const Json& doc, const char* key, std::int64_t& out) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    // Must come before the signed test, which is also true for unsigned values:
    // 9223372036854775808 would pass it and wrap to a negative number.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Failf("{}: número {} fora do intervalo de um inteiro", key, v);
        }
        out = static_cast<std::int64_t>(v);
        return {};
    }
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return {};
    }
    // Fractions end up here, even 5.0. A number is shown by its value and anything else by its
    // type, so "5" in quotes is reported as a string.
    return Failf("{}: esperado número inteiro, encontrado {}", key,
                 it->is_number() ? it->dump() : it->type_name());
}

}  // namespace

// A stored 0 or -5 gives 5 seconds here, while a stored 1 is kept as 1.
Duration Config::MetricsInterval() const {
    return secondsOr(MetricsIntervalSeconds, 5);
}
Duration Config::DiskInterval() const {
    return secondsOr(DiskIntervalSeconds, 60);
}
Duration Config::EventLogInterval() const {
    return secondsOr(EventLogIntervalSeconds, 20);
}
Duration Config::UpdateCheckInterval() const {
    return secondsOr(UpdateCheckIntervalSeconds, 3600);
}
Duration Config::ResendInterval() const {
    return secondsOr(ResendIntervalSeconds, 60);
}

Result<fs::path> Dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return Fail(Wrap(Errorf("mkdir {}: {}", PathToUTF8(dir), ec.message()),
                         "config: criar diretório de dados: "));
    }
    protectOnce(dir);
    return dir;
}

// Creates the folder as a side effect, even for a caller that only wants to read; the named file
// itself need not exist.
Result<fs::path> Path(const fs::path& dataDir, std::string_view name) {
    auto dir = Dir(dataDir);
    if (!dir) return Fail(dir.error());
    return *dir / PathFromUTF8(name);
}

Result<void> Harden(const fs::path& dataDir) {
    auto dir = Dir(dataDir);
    if (!dir) return Fail(dir.error());
    // Applied again even if Dir has just done it, because Dir drops the error and this call
    // returns it.
    if (auto r = aplicarDACL(*dir, kDataFolderSDDL); !r) return r;
    const fs::path cred = *dir / "credentials.dat";
    std::error_code ec;
    if (fs::exists(cred, ec)) return aplicarDACL(cred, kPrivateFileSDDL);
    return {};
}

Result<Config> Decode(std::string_view text) {
    auto doc = ParseJson(text);
    if (!doc) return Fail(doc.error());
    Config cfg;
    if (doc->is_null()) return cfg;
    if (!doc->is_object()) return Failf("esperado um objeto JSON, encontrado {}", doc->type_name());
    // The braces evaluate left to right and read every field before the first result is examined,
    // so with several bad fields the earliest in this list is the one reported.
    for (auto r :
         {readText(*doc, "server_url", cfg.ServerURL), readText(*doc, "enroll_token", cfg.EnrollToken),
          readInt(*doc, "metrics_interval_seconds", cfg.MetricsIntervalSeconds),
          readInt(*doc, "disk_interval_seconds", cfg.DiskIntervalSeconds),
          readInt(*doc, "eventlog_interval_seconds", cfg.EventLogIntervalSeconds),
          readInt(*doc, "update_check_interval_seconds", cfg.UpdateCheckIntervalSeconds),
          readInt(*doc, "resend_interval_seconds", cfg.ResendIntervalSeconds)}) {
        if (!r) return Fail(r.error());
    }
    return cfg;
}

Result<std::string> Encode(const Config& cfg) {
    Json j;
    j["server_url"] = cfg.ServerURL;
    PutIfNotEmpty(j, "enroll_token", cfg.EnrollToken);
    j["metrics_interval_seconds"] = cfg.MetricsIntervalSeconds;
    j["disk_interval_seconds"] = cfg.DiskIntervalSeconds;
    j["eventlog_interval_seconds"] = cfg.EventLogIntervalSeconds;
    j["update_check_interval_seconds"] = cfg.UpdateCheckIntervalSeconds;
    // 0 already means the default in ResendInterval, so the key is written only when a value was
    // set.
    if (cfg.ResendIntervalSeconds != 0) j["resend_interval_seconds"] = cfg.ResendIntervalSeconds;
    try {
        // Strict: text that is not valid UTF-8 is refused rather than silently altered.
        return j.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return Fail(Error(e.what()));
    }
}

Result<Config> Load(const fs::path& dataDir) {
    auto path = Path(dataDir, "config.json");
    if (!path) return Fail(path.error());
    const std::string shown = PathToUTF8(*path);

    auto data = ReadFile(*path);
    if (!data) return Fail(Wrap(data.error(), "config: ler {}: ", shown));
    std::string_view text = *data;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

    auto cfg = Decode(text);
    if (!cfg) return Fail(Wrap(cfg.error(), "config: parsear {}: ", shown));
    // Tested before the scheme so that an absent address gets its own message instead of a
    // complaint about https.
    if (cfg->ServerURL.empty()) return Failf("config: server_url ausente em {}", shown);
    if (auto r = conferirEsquema(cfg->ServerURL); !r) return Fail(r.error());
    return cfg;
}

Result<void> Save(const fs::path& dataDir, const Config& cfg) {
    auto path = Path(dataDir, "config.json");
    if (!path) return Fail(path.error());
    // Encoded in full before anything is written, so text that cannot be serialized leaves the
    // existing file as it was.
    auto text = Encode(cfg);
    if (!text) return Fail(Wrap(text.error(), "config: serializar: "));
    // A code lets whoever reads it enrol a machine: the file holding one is private from its creation.
    return WriteFileAtomic(*path, *text, {},
                           cfg.EnrollToken.empty() ? kSharedFileAccess : kPrivateFileAccess);
}

// Characters outside the alphabet are dropped, not refused, so the result can be shorter than the
// input or empty. Upper-casing comes first because the filter compares exact characters.
std::string NormalizarCodigo(std::string_view code) {
    const std::string upper = ToUpperASCII(TrimSpace(code));
    std::string out;
    for (const char c : upper) {
        if (kCodeAlphabet.find(c) != std::string_view::npos) out.push_back(c);
    }
    return out;
}

}  // namespace vorn::config
