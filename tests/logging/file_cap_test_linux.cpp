#include <sys/resource.h>

#include <csignal>

#include "tests/logging/file_cap.hpp"

namespace vorn::test {
namespace {

// RLIMIT_FSIZE of this process, with SIGXFSZ ignored so that crossing it gives a short write and then
// EFBIG instead of ending the process.
class RlimitCap final : public FileCap {
  public:
    static constexpr std::int64_t kBytes = 1 << 20;

    RlimitCap() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        capped.rlim_cur = kBytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~RlimitCap() override {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    RlimitCap(const RlimitCap&) = delete;
    RlimitCap& operator=(const RlimitCap&) = delete;

    [[nodiscard]] bool Ok() const { return ok_; }
    [[nodiscard]] std::int64_t Bytes() const override { return kBytes; }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<FileCap> FileCap::Get() {
    auto cap = std::make_unique<RlimitCap>();
    if (!cap->Ok()) return nullptr;
    return cap;
}

}  // namespace vorn::test
