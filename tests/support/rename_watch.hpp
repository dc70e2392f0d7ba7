// Linux tests: sees every rename the code under test makes through the C library, just before it is made.
// For a file written by WriteFileAtomic that is the moment its temporary file is complete but not yet in
// place, so a test can check what the temporary file already was. The test executable links
// vorn_renamewatch, which wraps rename at link time.
#pragma once

#include <functional>

#include "base/files.hpp"

namespace vorn::test {

class RenameWatch {
  public:
    using Observer = std::function<void(const fs::path& from, const fs::path& to)>;
    // One watch at a time; renames go through unobserved again once it is destroyed.
    explicit RenameWatch(Observer observer);
    ~RenameWatch();
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;
};

}  // namespace vorn::test
