// last-snapshot.json as the desktop client reads it (the agent writes it; every local user can read it).
// Input: the file. A record that was read is written and read again, and the second writing must give the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "snapshot/snapshot.hpp"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto s = snapshot::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) return 0;
    auto first = snapshot::Encode(*s);
    if (!first) return 0;
    auto back = snapshot::Decode(*first);
    if (!back) std::abort();
    auto second = snapshot::Encode(*back);
    if (!second || *second != *first) std::abort();
    return 0;
}
