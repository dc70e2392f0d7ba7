#include "snapshot/snapshot.hpp"

#include "base/files.hpp"
#include "base/json.hpp"

namespace vorn::snapshot {

using vorn::JsonLayout;
using vorn::JsonText;

Result<std::string> Encode(const Stored& s) {
    JsonText w(JsonLayout::Indented);
    w.BeginObject();
    w.Member("collected_at", s.collectedAt.RFC3339Nano());
    w.Member("cpu_percent", s.cpuPercent);
    w.Key("ram");
    collector::WriteRAM(w, s.ram);
    w.Key("disks");
    collector::WriteDisks(w, s.disks);
    if (!s.eventLogs.empty()) {
        w.Key("event_logs");
        collector::WriteEvents(w, s.eventLogs);
    }
    w.Member("last_sent_at", s.lastSentAt.RFC3339Nano());
    w.Member("last_sent_ok", s.lastSentOK);
    if (!s.estado.empty()) {
        w.Member("estado", s.estado);
    }
    if (!s.empresa.empty()) {
        w.Member("empresa", s.empresa);
    }
    w.EndObject();
    return w.Finish();
}

Result<Stored> Decode(std::string_view text) {
    auto j = ParseJson(text);
    if (!j) return Fail(j.error());
    Stored s;
    if (j->is_null()) return s;
    if (!j->is_object()) return Failf("snapshot: esperado objeto JSON");
    for (auto r :
         {collector::ReadTime(*j, "collected_at", s.collectedAt),
          collector::ReadFloat(*j, "cpu_percent", s.cpuPercent), collector::ReadRAM(*j, "ram", s.ram),
          collector::ReadDisks(*j, "disks", s.disks), collector::ReadEvents(*j, "event_logs", s.eventLogs),
          collector::ReadTime(*j, "last_sent_at", s.lastSentAt),
          collector::ReadBool(*j, "last_sent_ok", s.lastSentOK),
          collector::ReadString(*j, "estado", s.estado), collector::ReadString(*j, "empresa", s.empresa)}) {
        if (!r) return Fail(r.error());
    }
    return s;
}

void WriteTo(const std::filesystem::path& file, const Stored& s) {
    auto text = Encode(s);
    if (!text) return;
    // Replaced atomically rather than rewritten in place: the client reads at any moment, and a reader
    // must never find a half-written record. Not waited onto the disk: the file is rewritten at every
    // delivery attempt (every few seconds), and a client that finds none after a power cut shows that no
    // data is available until the next one.
    (void)WriteFileAtomic(file, *text, {}, {}, Durability::kUnsynced);
}

std::optional<Stored> ReadFrom(const std::filesystem::path& file) {
    auto text = ReadFile(file);
    if (!text) return std::nullopt;
    auto s = Decode(*text);
    if (!s || s->collectedAt.IsZero()) return std::nullopt;
    return std::move(*s);
}

}  // namespace vorn::snapshot
