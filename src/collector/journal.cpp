#include "collector/journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "collector/eventlog.hpp"

namespace vorn::collector {

// Bytes as UTF-8 text, each byte that does not start a valid sequence replaced by U+FFFD. The journal writes
// a field as an array of bytes when it is not valid UTF-8 (or holds control characters); the snapshot's JSON
// must stay valid UTF-8. Written by hand because no library at hand does this one step.
std::string validUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            out += s[i++];
            continue;
        }
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            n = 2, cp = b0 & 0x1Fu, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 3, cp = b0 & 0x0Fu, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 4, cp = b0 & 0x07u, min = 0x10000;
        }
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

namespace {

// journalctl's output is read whole before the limit can be applied; the cap keeps a huge backlog from
// taking unbounded memory. Output is oldest first, so a cut only defers the newest entries to the next call
// (the checkpoint stops at the newest entry that was read). The cut last line does not parse and is skipped.
constexpr std::size_t kMaxJournalOutput = 32u << 20;

// Fields the reader uses; journalctl always adds the cursor, the realtime and monotonic stamps and the boot
// id.
constexpr const char* kOutputFields =
    "--output-fields=PRIORITY,MESSAGE,SYSLOG_IDENTIFIER,_COMM,_TRANSPORT,_SYSTEMD_UNIT,_SYSTEMD_USER_UNIT,"
    "_SYSTEMD_SLICE";

// One field's value as journalctl writes it: a string; an array of byte values for binary or non-UTF-8
// data; an array of such values when the field occurs more than once (the first is used); null when the
// value was left out.
std::optional<std::string> fieldValue(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (!v.is_array()) return std::nullopt;
    if (!v.empty() && (v.front().is_string() || v.front().is_array())) return fieldValue(v.front());
    std::string bytes;
    for (const auto& b : v) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 0xFF) return std::nullopt;
        bytes += static_cast<char>(b.get<std::uint8_t>());
    }
    return validUTF8(bytes);
}

std::string field(const Json& entry, const char* name) {
    const auto it = entry.find(name);
    if (it == entry.end()) return {};
    return fieldValue(*it).value_or(std::string{});
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The kernel and system services write to "System"; user services (which run inside a user slice, and
// carry a user unit) and session processes write to "Application", as does anything outside a unit.
std::string channelOf(const JournalFields& f) {
    if (f.transport == "kernel") return "System";
    if (!f.systemdUserUnit.empty()) return "Application";
    if (!f.systemdUnit.empty() && !f.systemdSlice.starts_with("user")) return "System";
    return "Application";
}

JournalFields fieldsOf(const Json& entry) {
    return {.realtime = field(entry, "__REALTIME_TIMESTAMP"),
            .priority = field(entry, "PRIORITY"),
            .message = field(entry, "MESSAGE"),
            .syslogIdentifier = field(entry, "SYSLOG_IDENTIFIER"),
            .comm = field(entry, "_COMM"),
            .transport = field(entry, "_TRANSPORT"),
            .systemdUnit = field(entry, "_SYSTEMD_UNIT"),
            .systemdUserUnit = field(entry, "_SYSTEMD_USER_UNIT"),
            .systemdSlice = field(entry, "_SYSTEMD_SLICE")};
}

}  // namespace

std::optional<EventEntry> entryFromJournal(const JournalFields& f) {
    const auto usec = number<std::uint64_t>(f.realtime);
    const auto priority = number<int>(f.priority);
    if (!usec || !priority || *priority < 0 || *priority > 3) return std::nullopt;
    EventEntry e;
    e.time = Time::FromUnix(static_cast<std::int64_t>(*usec / 1'000'000),
                            static_cast<std::int32_t>(*usec % 1'000'000 * 1000));
    e.channel = channelOf(f);
    e.level = levelName(*priority <= 2 ? 1 : 2);
    e.eventID = 0;
    e.source = f.syslogIdentifier.empty() ? f.comm : f.syslogIdentifier;
    e.message = f.message;
    return e;
}

void orderJournal(std::vector<EventEntry>& entries, long long max) {
    // The journal interleaves its files by time, but a clock step can leave entries out of order; the
    // checkpoint logic needs oldest first, and the limit must keep the oldest.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const EventEntry& a, const EventEntry& b) { return a.time.Before(b.time); });
    if (max > 0 && entries.size() > static_cast<std::size_t>(max)) {
        entries.resize(static_cast<std::size_t>(max));
    }
}

std::vector<std::string> journalArgs(const Time& since) {
    std::vector<std::string> args = {"--output=json", "--priority=0..3", "--all",
                                     "--no-pager",    "--quiet",         kOutputFields};
    // --since is inclusive and the exact bound is applied to each entry, so whole seconds suffice. Times
    // before the epoch (the zero checkpoint) need no bound at all.
    if (since.Unix() > 0) args.push_back(fmt::format("--since=@{}", since.Unix()));
    return args;
}

std::vector<EventEntry> parseJournal(std::string_view jsonLines, const Time& since, long long max) {
    std::vector<EventEntry> out;
    for (std::size_t pos = 0; pos < jsonLines.size();) {
        std::size_t end = jsonLines.find('\n', pos);
        if (end == std::string_view::npos) end = jsonLines.size();
        const std::string_view text = TrimSpace(jsonLines.substr(pos, end - pos));
        pos = end + 1;
        if (text.empty()) continue;
        const auto json = ParseJson(text);
        if (!json || !json->is_object()) continue;
        auto e = entryFromJournal(fieldsOf(*json));
        if (e && e->time.After(since)) out.push_back(std::move(*e));
    }
    orderJournal(out, max);
    return out;
}

Result<std::vector<EventEntry>> JournalEvents(const Context& ctx, const std::string& journalctl,
                                              const Time& since, long long max, Duration limit) {
    auto run = RunProcess(ctx, ProcessSpec{journalctl, journalArgs(since), {}}, limit, kMaxJournalOutput);
    if (!run) return Fail(Wrap(run.error(), "collector: eventlog: journalctl: "));
    if (run->exitCode != 0) return Failf("collector: eventlog: journalctl: exit status {}", run->exitCode);
    // Without journal files journalctl only tells so on standard error and exits with 0: no entries.
    return parseJournal(run->stdoutText, since, max);
}

}  // namespace vorn::collector
