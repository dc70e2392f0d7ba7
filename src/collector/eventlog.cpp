#include "collector/eventlog.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/text.hpp"

namespace vorn::collector {

std::string buildEventQuery(const Time& since) {
    // Seven fraction digits (100 ns, truncated) is the event log's own resolution, so a checkpoint taken
    // from an event's time compares equal to that event and the strict ">" excludes exactly it.
    const Time utc = since.UTC();
    std::string stamp = utc.RFC3339();  // "2025-03-01T14:05:09Z"
    stamp.pop_back();
    stamp += fmt::format(".{:07}Z", utc.Nanosecond() / 100);
    // The filter sits inside XML, hence the escaped ">".
    const std::string filter =
        fmt::format("*[System[(Level=1 or Level=2) and TimeCreated[@SystemTime&gt;'{}']]]", stamp);
    return fmt::format(
        "<QueryList>\n"
        "  <Query Id=\"0\" Path=\"System\">\n"
        "    <Select Path=\"System\">{0}</Select>\n"
        "  </Query>\n"
        "  <Query Id=\"1\" Path=\"Application\">\n"
        "    <Select Path=\"Application\">{0}</Select>\n"
        "  </Query>\n"
        "</QueryList>",
        filter);
}

std::string levelName(std::int64_t level) {
    switch (level) {
        case 1:
            return "Critical";
        case 2:
            return "Error";
        default:
            return fmt::format("Level{}", level);
    }
}

Result<std::int64_t> xmlInteger(std::string_view text) {
    if (text.empty()) return 0;
    const std::string_view t = TrimSpace(text);
    std::int64_t v = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+') ++first;  // a leading plus is a valid XML integer
    const bool signAfterPlus = first != t.data() && first != last && *first == '-';
    const auto [end, ec] = std::from_chars(first, last, v);
    if (first == last || signAfterPlus || ec != std::errc() || end != last) {
        return Failf("{} não é um número inteiro", Quote(text));
    }
    return v;
}

EventEntry entryFromEventXML(const eventXML& x) {
    EventEntry e;
    auto t = ParseRFC3339(x.systemTime);
    e.time = t ? *t : Time::Now();
    e.channel = x.channel;
    e.level = levelName(x.level);
    e.eventID = x.eventID;
    e.source = x.providerName;
    for (std::size_t i = 0; i < x.data.size(); ++i) {
        if (i > 0) e.message += " | ";
        e.message += x.data[i];
    }
    return e;
}

}  // namespace vorn::collector
