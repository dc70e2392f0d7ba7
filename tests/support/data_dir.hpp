// A test fixture whose data directory is <temporary folder>/VornAgent: ProgramData points at a fresh folder
// for the test's lifetime.
#pragma once

#include "base/files.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::test {

class DataDirTest {
  protected:
    TempDir scratch_;
    EnvGuard programData_{"ProgramData", PathToUTF8(scratch_.Path()).c_str()};
    fs::path dataDir_ = scratch_.Path() / "VornAgent";
};

}  // namespace vorn::test
