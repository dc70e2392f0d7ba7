#include <charconv>
#include <string>

#include "base/env.hpp"
#include "tests/logging/file_cap.hpp"

namespace vorn::test {
namespace {

// A Windows program cannot cap its own file sizes; the run registered as logging_test_full_disk starts it
// under Wine with the cap already set (tests/logging/under_file_cap.sh) and names it in VORN_TEST_FILE_CAP.
class GivenCap final : public FileCap {
  public:
    explicit GivenCap(std::int64_t bytes) : bytes_(bytes) {}
    [[nodiscard]] std::int64_t Bytes() const override { return bytes_; }

  private:
    std::int64_t bytes_;
};

}  // namespace

std::unique_ptr<FileCap> FileCap::Get() {
    const auto text = LookupEnv("VORN_TEST_FILE_CAP");
    if (!text) return nullptr;
    std::int64_t bytes = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), bytes);
    if (ec != std::errc() || end != text->data() + text->size() || bytes <= 0) return nullptr;
    return std::make_unique<GivenCap>(bytes);
}

}  // namespace vorn::test
