// A queued snapshot file as the resend job reads it back. Input: the file. A snapshot that was read is
// written as the queue writes it and read again, and that second writing must give the same text: what
// the queue keeps is what it sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "collector/snapshot_record.hpp"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto s = collector::DecodeSnapshot(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) return 0;
    auto first = collector::EncodeSnapshot(*s, JsonLayout::Compact);
    if (!first) return 0;
    auto back = collector::DecodeSnapshot(*first);
    if (!back) std::abort();
    auto second = collector::EncodeSnapshot(*back, JsonLayout::Compact);
    if (!second || *second != *first) std::abort();
    return 0;
}
