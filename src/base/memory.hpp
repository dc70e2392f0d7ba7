// Large buffers that are about to be written from start to end.
#pragma once

#include <cstddef>
#include <string>

namespace vorn {

// Makes room for `n` bytes in `s` (as reserve does) and has it ready to be written. A fresh buffer of many
// megabytes (a downloaded attachment, its Base64 text) otherwise takes one page fault for every 4 KiB page as
// it fills, and in a virtual machine those faults cost several times the writing itself. On Linux the room is
// backed with huge pages where the system allows it and faulted in by one call; elsewhere this is reserve.
// Only a hint: when the system declines, the buffer fills as it would have.
void ReserveForWriting(std::string& s, std::size_t n);

}  // namespace vorn
