// The journal fixture (journalctl's JSON lines) and the entries both journal readers must make of it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/time.hpp"
#include "collector/snapshot_record.hpp"
#include "tests/support/paths.hpp"

namespace vorn::collector {

inline Time at(const char* rfc3339) {
    auto t = ParseRFC3339(rfc3339);
    EXPECT_TRUE(t.has_value()) << rfc3339;
    return t.value_or(Time{});
}

inline const std::string kFixture = std::string(vorn::test::kFixtures) + "/collector/journal.jsonl";
inline const char* const kSince =
    "2025-03-01T14:05:09.5Z";  // the fixture's second line is exactly at this time

inline std::string readAll(const std::string& path) {
    std::ifstream in(PathFromUTF8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Want {
    const char* time;
    const char* channel;
    const char* level;
    const char* source;
    const char* message;
};

// After the checkpoint, oldest first (the fixture lists the 14:05:11 entry last), priorities 0–3 only.
inline const Want kAll[] = {
    {"2025-03-01T14:05:09.500001Z", "System", "Critical", "kernel", "Out of memory: Killed process 4242"},
    {"2025-03-01T14:05:11.5Z", "Application", "Critical", "backup.sh", ""},  // no identifier: command name
    {"2025-03-01T14:05:12.5Z", "System", "Error", "sshd", "error: Bind to port 22 failed"},
    {"2025-03-01T14:05:13.5Z", "Application", "Error", "syncd",
     "\x1b[1mhi\xEF\xBF\xBD"},                                                     // bytes, one invalid
    {"2025-03-01T14:05:14.5Z", "Application", "Critical", "sudo", "first value"},  // session scope
};

inline void expectEntries(const std::vector<EventEntry>& got, std::size_t n) {
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const Want& w = kAll[i];
        EXPECT_EQ(got[i].time.RFC3339Nano(), w.time) << i;
        EXPECT_EQ(got[i].channel, w.channel) << i;
        EXPECT_EQ(got[i].level, w.level) << i;
        EXPECT_EQ(got[i].eventID, 0) << i;
        EXPECT_EQ(got[i].source, w.source) << i;
        EXPECT_EQ(got[i].message, w.message) << i;
    }
}

}  // namespace vorn::collector
