#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "base/memory.hpp"

namespace vorn {
namespace {

// Below this the faults are few and the calls would cost more than they save.
constexpr std::size_t kLarge = std::size_t{2} << 20;

}  // namespace

void ReserveForWriting(std::string& s, std::size_t n) {
    s.reserve(n);
    if (s.capacity() < kLarge) return;
    // madvise works on whole pages: the pages that lie entirely inside the buffer.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(s.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(s.data()) + s.capacity()) & ~(page - 1);
    if (end <= begin) return;
    void* const at = reinterpret_cast<void*>(begin);  // NOLINT(performance-no-int-to-ptr): a page boundary
    // Errors are ignored: a kernel without transparent huge pages, or older than 5.14 (MADV_POPULATE_WRITE),
    // leaves the buffer to fill page by page. Faulting in changes no byte already written.
    (void)madvise(at, end - begin, MADV_HUGEPAGE);
    (void)madvise(at, end - begin, MADV_POPULATE_WRITE);
}

}  // namespace vorn
