// A fresh folder under the system's temporary folder for one test, removed afterwards, and the data
// directory pointed into it.
#pragma once

#include <fmt/format.h>

#include <random>
#include <system_error>

#include "base/files.hpp"
#include "tests/support/env_guard.hpp"

namespace vorn::config::test {

class ScratchDir {
  public:
    ScratchDir()
        : path_(fs::temp_directory_path() / fmt::format("vorn-config-{:08x}", std::random_device{}())) {
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// ProgramData set to a scratch folder, so the data directory is <scratch>/VornAgent.
class DataDirTest {
  protected:
    ScratchDir scratch_;
    vorn::test::EnvGuard programData_{"ProgramData", PathToUTF8(scratch_.Path()).c_str()};
    fs::path dataDir_ = scratch_.Path() / "VornAgent";
};

}  // namespace vorn::config::test
