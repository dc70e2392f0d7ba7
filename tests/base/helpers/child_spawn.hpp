// The one platform-specific step of the test child program.
#pragma once

namespace vorn::test {

// Starts this program again with `mode` as its only argument, sharing our standard output, and does not
// wait for it: a process left behind that keeps the parent's output pipe open.
bool SpawnSelfInheritingStdout(const char* mode);

}  // namespace vorn::test
