/*
 * Turns a snapshot into JSON text and back. Encoding streams the fields in a fixed order through
 * one JsonText, with the Write functions each emitting a complete value after the caller has
 * written its key. Decoding parses the whole text first, then hands the object to one reader per
 * key; every reader looks its key up through the same helper, which treats null as missing, and
 * the first error stops the decoding. The list readers share one template that applies a per-item
 * function.
 */
#include "collector/snapshot_record.hpp"

#include <limits>

namespace vorn::collector {
namespace {

// The value under `key`, or nullptr when the key is missing or null (both leave a field at its zero value).
const Json* field(const Json& obj, std::string_view key) {
    // The returned pointer refers into `obj`, so it is valid only while that object lives
    // unchanged.
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// Returning the bare unexpected lets the same helper serve functions with different Result types,
// since it converts to each of them.
std::unexpected<Error> wrongType(std::string_view key, std::string_view want) {
    return Failf("campo {}: esperado {}", key, want);
}

// A list item has no key of its own, so an item of the wrong type is reported under the list's
// name, while a bad field inside it is reported under the field's name.
Result<void> readDisk(const Json& j, DiskStats& d) {
    if (!j.is_object()) return wrongType("disks", "objeto");
    if (auto r = ReadString(j, "volume", d.volume); !r) return r;
    if (auto r = ReadUint(j, "total_bytes", d.totalBytes); !r) return r;
    if (auto r = ReadUint(j, "used_bytes", d.usedBytes); !r) return r;
    if (auto r = ReadUint(j, "free_bytes", d.freeBytes); !r) return r;
    return ReadFloat(j, "percent", d.percent);
}

Result<void> readEvent(const Json& j, EventEntry& e) {
    if (!j.is_object()) return wrongType("event_logs", "objeto");
    if (auto r = ReadTime(j, "time", e.time); !r) return r;
    if (auto r = ReadString(j, "channel", e.channel); !r) return r;
    if (auto r = ReadString(j, "level", e.level); !r) return r;
    if (const Json* v = field(j, "event_id")) {
        // The unsigned test comes first because nlohmann also counts unsigned values as integers,
        // and converting a too large one straight to int64 would wrap to a negative number. So
        // 4625 passes here, 9223372036854775808 is refused, -1 takes the next branch and 1.5 fails
        // in the last.
        if (v->is_number_unsigned()) {
            const auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return wrongType("event_id", "inteiro");
            }
            e.eventID = static_cast<std::int64_t>(u);
        } else if (v->is_number_integer()) {
            e.eventID = v->get<std::int64_t>();
        } else {
            return wrongType("event_id", "inteiro");
        }
    }
    if (auto r = ReadString(j, "source", e.source); !r) return r;
    return ReadString(j, "message", e.message);
}

// Reads the list under `key`, each item with `one` (a null item stays as constructed); nullopt when the key
// is missing or null.
template <typename T>
Result<std::optional<std::vector<T>>> readList(const Json& obj, std::string_view key,
                                               Result<void> (*one)(const Json&, T&)) {
    const Json* v = field(obj, key);
    if (v == nullptr) return std::optional<std::vector<T>>{};
    if (!v->is_array()) return wrongType(key, "lista");
    // All items are built up front at their defaults, so a null keeps its position: [null,
    // {"volume": "C:"}] gives two disks, the first with an empty volume and zero sizes.
    std::vector<T> items(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        if ((*v)[i].is_null()) continue;
        // The error is wrapped again because the item reader's Result<void> is a different type
        // from the list's Result.
        if (auto r = one((*v)[i], items[i]); !r) return Fail(r.error());
    }
    return std::optional<std::vector<T>>(std::move(items));
}

}  // namespace

void WriteRAM(JsonText& w, const RAMStats& r) {
    w.BeginObject();
    w.Member("total_mb", r.totalMB);
    w.Member("used_mb", r.usedMB);
    w.Member("percent", r.percent);
    w.EndObject();
}

void WriteDisks(JsonText& w, const std::optional<std::vector<DiskStats>>& disks) {
    // Null and an empty array stay distinct, so the reader can restore nullopt for the first and
    // an empty list for the second.
    if (!disks) {
        w.Null();
        return;
    }
    w.BeginArray();
    for (const auto& d : *disks) {
        w.BeginObject();
        w.Member("volume", d.volume);
        w.Member("total_bytes", d.totalBytes);
        w.Member("used_bytes", d.usedBytes);
        w.Member("free_bytes", d.freeBytes);
        w.Member("percent", d.percent);
        w.EndObject();
    }
    w.EndArray();
}

void WriteEvents(JsonText& w, const std::vector<EventEntry>& events) {
    w.BeginArray();
    for (const auto& e : events) {
        w.BeginObject();
        w.Member("time", e.time.RFC3339Nano());
        w.Member("channel", e.channel);
        w.Member("level", e.level);
        w.Member("event_id", e.eventID);
        w.Member("source", e.source);
        w.Member("message", e.message);
        w.EndObject();
    }
    w.EndArray();
}

// The order of the calls below is the order of the keys in the text, so moving one changes the
// record's form.
Result<std::string> EncodeSnapshot(const Snapshot& s, JsonLayout layout) {
    JsonText w(layout);
    w.BeginObject();
    w.Member("collected_at", s.collectedAt.RFC3339Nano());
    w.Member("cpu_percent", s.cpuPercent);
    w.Key("ram");
    WriteRAM(w, s.ram);
    w.Key("disks");
    WriteDisks(w, s.disks);
    // A key left out here decodes to the same empty value, so omission loses nothing in a round
    // trip.
    if (!s.eventLogs.empty()) {
        w.Key("event_logs");
        WriteEvents(w, s.eventLogs);
    }
    if (!s.vornDeskID.empty()) {
        w.Member("vorndesk_id", s.vornDeskID);
    }
    if (!s.anyDeskID.empty()) {
        w.Member("anydesk_id", s.anyDeskID);
    }
    w.EndObject();
    // The writing calls above return nothing that is checked, so a failure reaches the caller only
    // through this result.
    return w.Finish();
}

Result<void> ReadTime(const Json& obj, std::string_view key, Time& out) {
    const Json* v = field(obj, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return wrongType(key, "texto RFC 3339");
    auto t = ParseRFC3339(v->get_ref<const std::string&>());
    // Adds the key to the parser's own error, which cannot know which field held the text; `out`
    // is assigned only after a successful parse.
    if (!t) return Fail(Wrap(t.error(), "campo {}: ", key));
    out = *t;
    return {};
}

Result<void> ReadFloat(const Json& obj, std::string_view key, double& out) {
    const Json* v = field(obj, key);
    if (v == nullptr) return {};
    // Integer literals count as numbers too, so 50 is accepted and read as 50.0.
    if (!v->is_number()) return wrongType(key, "número");
    out = v->get<double>();
    return {};
}

Result<void> ReadUint(const Json& obj, std::string_view key, std::uint64_t& out) {
    const Json* v = field(obj, key);
    if (v == nullptr) return {};
    // nlohmann reads every non-negative integer literal as unsigned; a fraction, an exponent or a sign is
    // not a uint64, as for the server's decoder.
    if (!v->is_number_unsigned()) return wrongType(key, "inteiro sem sinal");
    out = v->get<std::uint64_t>();
    return {};
}

Result<void> ReadString(const Json& obj, std::string_view key, std::string& out) {
    const Json* v = field(obj, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return wrongType(key, "texto");
    out = v->get<std::string>();
    return {};
}

Result<void> ReadBool(const Json& obj, std::string_view key, bool& out) {
    const Json* v = field(obj, key);
    if (v == nullptr) return {};
    // Only the JSON literals pass; 0, 1 and "true" in quotes are refused.
    if (!v->is_boolean()) return wrongType(key, "true ou false");
    out = v->get<bool>();
    return {};
}

Result<void> ReadRAM(const Json& obj, std::string_view key, RAMStats& out) {
    const Json* v = field(obj, key);
    // A missing object leaves the whole struct as the caller passed it, and a missing member
    // leaves just that member; errors inside name the member, such as "used_mb", not the outer
    // key.
    if (v == nullptr) return {};
    if (!v->is_object()) return wrongType(key, "objeto");
    if (auto r = ReadUint(*v, "total_mb", out.totalMB); !r) return r;
    if (auto r = ReadUint(*v, "used_mb", out.usedMB); !r) return r;
    return ReadFloat(*v, "percent", out.percent);
}

Result<void> ReadDisks(const Json& obj, std::string_view key, std::optional<std::vector<DiskStats>>& out) {
    auto disks = readList(obj, key, &readDisk);
    if (!disks) return Fail(disks.error());
    // Unlike the single-value readers, this overwrites `out` even when the key is missing, setting
    // it to nullopt; on an error it stays untouched.
    out = std::move(*disks);
    return {};
}

Result<void> ReadEvents(const Json& obj, std::string_view key, std::vector<EventEntry>& out) {
    auto events = readList(obj, key, &readEvent);
    if (!events) return Fail(events.error());
    // Events have no "not read" state, so a missing key, null and [] all end as an empty list,
    // replacing what `out` held.
    out = std::move(*events).value_or(std::vector<EventEntry>{});
    return {};
}

Result<Snapshot> DecodeSnapshot(std::string_view text) {
    auto j = ParseJson(text);
    if (!j) return Fail(j.error());
    Snapshot s;
    // The text "null" is accepted as a snapshot with every field at its default, in line with how
    // null is treated for a single key.
    if (j->is_null()) return s;
    if (!j->is_object()) return Failf("snapshot: esperado objeto JSON");
    // The fields are checked in this order, so with several bad ones the first listed here is the
    // one reported, and no partly filled snapshot is returned.
    if (auto r = ReadTime(*j, "collected_at", s.collectedAt); !r) return Fail(r.error());
    if (auto r = ReadFloat(*j, "cpu_percent", s.cpuPercent); !r) return Fail(r.error());
    if (auto r = ReadRAM(*j, "ram", s.ram); !r) return Fail(r.error());
    if (auto r = ReadDisks(*j, "disks", s.disks); !r) return Fail(r.error());
    if (auto r = ReadEvents(*j, "event_logs", s.eventLogs); !r) return Fail(r.error());
    if (auto r = ReadString(*j, "vorndesk_id", s.vornDeskID); !r) return Fail(r.error());
    if (auto r = ReadString(*j, "anydesk_id", s.anyDeskID); !r) return Fail(r.error());
    return s;
}

}  // namespace vorn::collector
