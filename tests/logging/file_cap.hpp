// A cap on the size of the files the test process writes, standing in for a disk that fills up: the write
// that crosses the cap is cut short and the next one fails, as on a real volume out of room.
#pragma once

#include <cstdint>
#include <memory>

namespace vorn::test {

class FileCap {
  public:
    // The cap in force for this process, or null when this platform's test cannot have one (the test is
    // then skipped). Held until the object is destroyed.
    [[nodiscard]] static std::unique_ptr<FileCap> Get();
    virtual ~FileCap() = default;
    [[nodiscard]] virtual std::int64_t Bytes() const = 0;
};

}  // namespace vorn::test
