#include <mutex>
#include <utility>

#include "tests/support/rename_watch.hpp"

namespace vorn::test {
namespace {

std::mutex g_mu;
RenameWatch::Observer g_observer;

}  // namespace

RenameWatch::RenameWatch(Observer observer) {
    const std::lock_guard lock(g_mu);
    g_observer = std::move(observer);
}

RenameWatch::~RenameWatch() {
    const std::lock_guard lock(g_mu);
    g_observer = nullptr;
}

}  // namespace vorn::test

// With -Wl,--wrap=rename every call to rename in the linked objects lands here and __real_rename is the C
// library's.
extern "C" int __real_rename(const char* from, const char* to);   // NOLINT(bugprone-reserved-identifier)
extern "C" int __wrap_rename(const char* from, const char* to) {  // NOLINT(bugprone-reserved-identifier)
    {
        const std::lock_guard lock(vorn::test::g_mu);
        if (vorn::test::g_observer) vorn::test::g_observer(from, to);
    }
    return __real_rename(from, to);
}
