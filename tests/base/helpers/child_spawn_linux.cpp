/*
 * Starts a second copy of the running program with fork and exec.
 */
#include <unistd.h>

#include <climits>

#include "helpers/child_spawn.hpp"

namespace vorn::test {

bool SpawnSelfInheritingStdout(const char* mode) {
    char self[PATH_MAX];
    // readlink adds no terminating NUL, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return false;
    self[n] = '\0';
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::execl(self, self, mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return true;
}

}  // namespace vorn::test
