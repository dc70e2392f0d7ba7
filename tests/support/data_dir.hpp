// A test fixture with the agent's locations in a fresh temporary folder: the data directory
// <temporary folder>/VornAgent (not created) and the machine key beside it. Modules are handed `at_`; the
// process's environment is left alone.
#pragma once

#include "base/files.hpp"
#include "config/locations.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::test {

class DataDirTest {
  protected:
    TempDir scratch_;
    fs::path dataDir_ = scratch_.Path() / "VornAgent";
    config::Locations at_{.dataDir = dataDir_, .machineKey = scratch_.Path() / "machine.key"};
};

}  // namespace vorn::test
