/*
 * Grows a string's capacity ahead of writing; its size stays unchanged.
 */
#include "base/memory.hpp"

namespace vorn {

void ReserveForWriting(std::string& s, std::size_t n) {
    s.reserve(n);
}

}  // namespace vorn
